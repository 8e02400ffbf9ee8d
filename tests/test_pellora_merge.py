"""Result merging: append and replace results, the last-result boundary, and
results that cannot be merged."""
import json
import time

import pytest

from pellora_harness import result_message


@pytest.fixture
def opened(pellora_harness):
    return pellora_harness.opened()


def merge(opened, start, *messages):
    transcriber, client = opened
    transcriber.fragments[:] = start
    for message in messages:
        assert transcriber.on_message(client, message) is None
    return transcriber.fragments


A, B, C, X = "甲", "乙", "丙", "替"


@pytest.mark.parametrize(
    "start, messages, expected",
    [
        ([None], [result_message([A]), result_message([B])], [None, A, B]),
        ([None], [result_message([A]), result_message([B], status=2)], [None, A, B, None]),
        ([None, A, B, C], [result_message([X], "rpl", rg=[2, 3])], [None, A, None, None, X]),
        ([None, A], [result_message([X], "rpl", rg=[1, 4])], [None, None, X]),
        ([None, A], [result_message([X], "rpl")], [None, A]),
        ([None, A], [result_message([X], "rpl", rg=[])], [None, A]),
        ([None, A], [result_message([X], "rpl", status=2)], [None, A, None]),
        ([None, A], [result_message([X], "other")], [None, A]),
        ([None], [result_message([])], [None, ""]),
        ([None], [result_message(["你", "好"])], [None, "你好"]),
        ([None, A, B], [result_message([X], "rpl", rg=[3, 2])], [None, A, B, X]),
        # Bounds far beyond the list, and positions below it, touch only the list.
        ([None, A, B], [result_message([X], "rpl", rg=[1, 10**9])], [None, None, None, X]),
        ([None, A, B], [result_message([X], "rpl", rg=[-2, 1])], [None, None, B, X]),
        ([None, A, B], [result_message([X], "rpl", rg=[-(10**30), 10**30])], [None, None, None, X]),
    ],
)
def test_merge_table(opened, start, messages, expected):
    assert merge(opened, start, *messages) == expected


def test_every_candidate_of_a_slot_is_taken(opened):
    message = json.dumps(
        {
            "data": {
                "status": 1,
                "result": {"pgs": "apd", "ws": [{"cw": [{"w": "一"}, {"w": "二"}]}, {"cw": [{"w": "三"}]}]},
            }
        }
    )
    assert merge(opened, [None], message) == [None, "一二三"]


def test_a_huge_range_costs_nothing(opened):
    started = time.perf_counter()
    merge(opened, [None, A], result_message([X], "rpl", rg=[1, 10**18]))
    assert time.perf_counter() - started < 0.5


def test_message_lines(opened):
    transcriber, client = opened
    message = result_message(["你好"])
    merge(opened, [None], None, message)
    assert transcriber.logger.lines("progress")[-1] == f"Received a result message of {len(message)} characters"
    assert len(transcriber.logger.lines()) == 3  # the open's two lines, then this one


@pytest.mark.parametrize("code", [10165, "1", -1])
def test_error_results_are_logged_and_ignored(opened, code):
    transcriber, client = opened
    message = result_message([A], status=2, code=code)
    assert merge(opened, [None, B], message) == [None, B]
    assert transcriber.logger.lines("progress")[-1] == f"The service reported an error: {message}"
    assert transcriber.logger.lines("fault") == []


def test_result_without_code_is_a_success(opened):
    message = json.dumps({"data": {"status": 2, "result": {"pgs": "apd", "ws": [{"cw": [{"w": A}]}]}}})
    assert merge(opened, [None], message) == [None, A, None]


def test_json_null_changes_nothing_silently(opened):
    transcriber, _ = opened
    assert merge(opened, [None, A], "null") == [None, A]
    assert transcriber.logger.lines("fault") == []


def body(result, status=2):
    return json.dumps({"code": 0, "data": {"status": status, "result": result}})


@pytest.mark.parametrize(
    "message, error",
    [
        ("not json", "Expecting value: line 1 column 1 (char 0)"),
        ("[1, 2]", "'list' object has no attribute 'get'"),
        (json.dumps({"code": 0}), "'data'"),
        (body({"ws": [{"cw": [{"w": A}]}]}), "'pgs'"),
        (body({"pgs": "apd"}), "'ws'"),
        (body({"pgs": "apd", "ws": [{"cw": [{}]}]}), "'w'"),
        (body({"pgs": "apd", "ws": [{"cw": [{"w": 5}]}]}), "sequence item 0: expected str instance, int found"),
        (json.dumps({"data": {"result": {"pgs": "apd", "ws": []}}}), "'status'"),
        (body({"pgs": "rpl", "rg": [1], "ws": []}), "not enough values to unpack (expected 2, got 1)"),
        (body({"pgs": "rpl", "rg": [1, 2, 3], "ws": []}), "too many values to unpack (expected 2)"),
        (body({"pgs": "rpl", "rg": 7, "ws": []}), "cannot unpack non-iterable int object"),
        (body({"pgs": "rpl", "rg": [1, "2"], "ws": []}), 'can only concatenate str (not "int") to str'),
        (body({"pgs": "rpl", "rg": [1.0, 2], "ws": []}), "'float' object cannot be interpreted as an integer"),
    ],
)
def test_unmergeable_results_leave_the_list_as_it_was(opened, message, error):
    transcriber, _ = opened
    assert merge(opened, [None, A, B], message) == [None, A, B]
    assert transcriber.logger.lines("fault") == [f"Failed to merge a result: {error}; message: {message}"]
