/* The least work that produces each poll's result, in plain C: what the
 * benchmarks divide our times by. Only the inputs the benchmarks give are
 * handled (exact lists of exact texts and None; entries of atoms), and
 * nothing is checked that the result does not need. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <stdlib.h>
#include <string.h>

/* --- the transcriber's sentences: [[text, i], ...] from the fragments --- */

#define LOWEST 0x4e00
/* Both ends belong to the range. It lies wholly above 0xff and below 0x10000, and holds none of
   the marks that is_punctuation accepts. */
#define HIGHEST 0x9fa5

static int is_punctuation(Py_UCS4 c) {
    switch (c) {
        case ',':
        case '.':
        case '!':
        case '?':
        case ';':
        case ':':
        case 0xff0c:
        case 0x3002:
        case 0xff01:
        case 0xff1f:
        case 0x3001:
        case 0xff1b:
        case 0xff1a: return 1;
        default: return 0;
    }
}

/* A sentence as a list of fragments, not yet joined. The references are borrowed, so the fragment
   lists must keep them alive until sentence_text has run. */
typedef struct {
    PyObject **pieces; /* borrowed, non-empty */
    Py_ssize_t count, capacity;
    /* Sums all the pieces, the characters in moved_out included. */
    Py_ssize_t length;
    Py_UCS4 bound;        /* the widest piece's largest possible character */
    /* Stops at 2 because close_sentence only asks whether there is more than one. */
    Py_ssize_t counted;   /* characters in the counted range, up to 2 */
    Py_ssize_t moved_out; /* leading characters given to the sentence before */
} Sentence;

/* Adds a non-empty piece and updates the totals. The array grows 32, 64, 128 and so on; when
   realloc fails, the old array stays in s->pieces for sentence_pairs to free. */
static int push(Sentence *s, PyObject *piece) {
    if (s->count == s->capacity) {
        Py_ssize_t capacity = s->capacity ? 2 * s->capacity : 32;
        PyObject **grown = realloc(s->pieces, capacity * sizeof(PyObject *));
        if (!grown) return -1;
        s->pieces = grown;
        s->capacity = capacity;
    }
    s->pieces[s->count++] = piece;
    s->length += PyUnicode_GET_LENGTH(piece);
    if (PyUnicode_MAX_CHAR_VALUE(piece) > s->bound) s->bound = PyUnicode_MAX_CHAR_VALUE(piece);
    Py_ssize_t n = PyUnicode_GET_LENGTH(piece);
    /* A one-byte string holds nothing above 0xff, so it cannot add to counted and is not scanned.
       The loops end once counted is 2: a piece with five characters in the range adds at most 2. */
    if (s->counted < 2 && PyUnicode_KIND(piece) == PyUnicode_2BYTE_KIND) {
        const Py_UCS2 *c = PyUnicode_2BYTE_DATA(piece);
        for (Py_ssize_t i = 0; i < n && s->counted < 2; ++i) s->counted += c[i] >= LOWEST && c[i] <= HIGHEST;
    } else if (s->counted < 2 && PyUnicode_KIND(piece) == PyUnicode_4BYTE_KIND) {
        const Py_UCS4 *c = PyUnicode_4BYTE_DATA(piece);
        for (Py_ssize_t i = 0; i < n && s->counted < 2; ++i) s->counted += c[i] >= LOWEST && c[i] <= HIGHEST;
    }
    return 0;
}

/* Keeps pieces and capacity, so the next sentence reuses the array. */
static void reset(Sentence *s) {
    s->count = s->length = s->counted = s->moved_out = 0;
    s->bound = 0;
}

/* Counts across piece boundaries: the pieces "," and ".ab" give 2. A sentence that close_sentence
   accepts has at least two characters that are not punctuation, so there the result is less than
   its length. */
static Py_ssize_t leading_punctuation(const Sentence *s) {
    Py_ssize_t moved = 0;
    for (Py_ssize_t p = 0; p < s->count; ++p) {
        PyObject *piece = s->pieces[p];
        for (Py_ssize_t i = 0; i < PyUnicode_GET_LENGTH(piece); ++i, ++moved) {
            if (!is_punctuation(PyUnicode_READ_CHAR(piece, i))) return moved;
        }
    }
    return moved;
}

/* at, from and n count characters. A kind is also the number of bytes per character, so
   multiplying by it gives byte offsets: from 3 in a two-byte piece is 6 bytes in. */
static inline void copy_characters(int kind, void *data, Py_ssize_t at, PyObject *piece, Py_ssize_t from,
                                   Py_ssize_t n) {
    int piece_kind = PyUnicode_KIND(piece);
    const void *source = (const char *)PyUnicode_DATA(piece) + from * piece_kind;
    if (kind == piece_kind) {
        memcpy((char *)data + at * kind, source, n * kind);
    } else if (kind == PyUnicode_2BYTE_KIND) {
        Py_UCS2 *to = (Py_UCS2 *)data + at;
        for (Py_ssize_t i = 0; i < n; ++i) to[i] = ((const Py_UCS1 *)source)[i];
    } else {
        Py_UCS4 *to = (Py_UCS4 *)data + at;
        for (Py_ssize_t i = 0; i < n; ++i) to[i] = PyUnicode_READ(piece_kind, source, i);
    }
}

/* s's characters from moved_out on, then the first moved_in of next. */
static PyObject *sentence_text(const Sentence *s, const Sentence *next, Py_ssize_t moved_in) {
    /* A sentence that is one whole fragment needs no copy: the fragment itself is returned, with a
       new reference because the caller owns the result. */
    if (s->count == 1 && s->moved_out == 0 && moved_in == 0) {
        Py_INCREF(s->pieces[0]);
        return s->pieces[0];
    }
    /* Finds where the remaining text starts. With pieces of lengths 1 and 3 and moved_out 2, the
       first piece is skipped whole, leaving first 1 and offset 1. */
    Py_ssize_t first = 0, offset = s->moved_out;
    while (offset > 0 && offset >= PyUnicode_GET_LENGTH(s->pieces[first]))
        offset -= PyUnicode_GET_LENGTH(s->pieces[first++]);
    Py_UCS4 largest = s->bound;
    /* bound also covers the characters that moved out, so the largest is worked out again from
       what remains. Whole pieces give their ceiling at once; a piece cut at offset is read
       character by character, since its ceiling may come from the part cut off. */
    if (s->moved_out > 0) {
        largest = 0;
        for (Py_ssize_t p = first; p < s->count; ++p) {
            PyObject *piece = s->pieces[p];
            if (p > first || offset == 0) {
                if (PyUnicode_MAX_CHAR_VALUE(piece) > largest) largest = PyUnicode_MAX_CHAR_VALUE(piece);
                continue;
            }
            for (Py_ssize_t i = offset; i < PyUnicode_GET_LENGTH(piece); ++i) {
                Py_UCS4 c = PyUnicode_READ_CHAR(piece, i);
                if (c > largest) largest = c;
            }
        }
    }
    /* next is touched only while left is above 0, so it may be NULL when moved_in is 0. Characters
       are read singly because the ceiling of a piece also covers those that stay in next. */
    for (Py_ssize_t p = 0, left = moved_in; left > 0; ++p) {
        PyObject *piece = next->pieces[p];
        for (Py_ssize_t i = 0; i < PyUnicode_GET_LENGTH(piece) && left > 0; ++i, --left) {
            Py_UCS4 c = PyUnicode_READ_CHAR(piece, i);
            if (c > largest) largest = c;
        }
    }
    /* PyUnicode_New chooses the storage width from largest, which is why it is found before any
       copying. For length 10, moved_out 1 and moved_in 2, the text has 11 characters. */
    PyObject *text = PyUnicode_New(s->length - s->moved_out + moved_in, largest);
    if (!text) return NULL;
    int kind = PyUnicode_KIND(text);
    void *data = PyUnicode_DATA(text);
    Py_ssize_t at = 0;
    for (Py_ssize_t p = first; p < s->count; ++p) {
        Py_ssize_t from = p == first ? offset : 0, n = PyUnicode_GET_LENGTH(s->pieces[p]) - from;
        copy_characters(kind, data, at, s->pieces[p], from, n);
        at += n;
    }
    for (Py_ssize_t p = 0, left = moved_in; left > 0; ++p) {
        Py_ssize_t n = PyUnicode_GET_LENGTH(next->pieces[p]);
        /* The last piece may be taken only in part, as when punctuation and words share a
           fragment. */
        if (n > left) n = left;
        copy_characters(kind, data, at, next->pieces[p], 0, n);
        at += n;
        left -= n;
    }
    return text;
}

/* current collects fragments. pending is the last accepted sentence, held back because the
   punctuation that opens the next accepted one goes to its end. */
typedef struct {
    Sentence current, pending;
    int has_pending;
    PyObject **texts; /* owned */
    Py_ssize_t count, capacity;
} Assembly;

/* Takes over the reference to text, even on failure. A NULL text counts as a failure, so the
   result of sentence_text can be passed straight in. */
static int append_text(Assembly *a, PyObject *text) {
    if (!text) return -1;
    if (a->count == a->capacity) {
        Py_ssize_t capacity = a->capacity ? 2 * a->capacity : 256;
        PyObject **grown = realloc(a->texts, capacity * sizeof(PyObject *));
        if (!grown) {
            Py_DECREF(text);
            return -1;
        }
        a->texts = grown;
        a->capacity = capacity;
    }
    a->texts[a->count++] = text;
    return 0;
}

static int close_sentence(Assembly *a) {
    Sentence *s = &a->current;
    /* A sentence with fewer than two counted characters is dropped, and pending keeps waiting. For
       "你好", None, "，世界", None, the second close moves one character: "你好，" is appended, and
       pending later gives "世界". */
    if (s->length > 0 && s->counted > 1) {
        if (a->has_pending) {
            /* Must be set before s is copied into pending, whose own text later starts after these
               characters. */
            s->moved_out = leading_punctuation(s);
            if (append_text(a, sentence_text(&a->pending, s, s->moved_out)) < 0) return -1;
        }
        /* Swapping the structs leaves each array with one owner, and the old pending's array
           serves the next sentence after the reset below. */
        Sentence kept = a->pending;
        a->pending = *s;
        a->current = kept;
        a->has_pending = 1;
    }
    reset(&a->current);
    return 0;
}

/* None ends a sentence, but the end of a list does not: a sentence open at the end of the first
   list goes on in the second. Skipping empty texts keeps every piece non-empty. */
static int feed(Assembly *a, PyObject *list) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        PyObject *fragment = PyList_GET_ITEM(list, i);
        if (fragment == Py_None) {
            if (close_sentence(a) < 0) return -1;
        } else if (PyUnicode_GET_LENGTH(fragment) > 0) {
            if (push(&a->current, fragment) < 0) return -1;
        }
    }
    return 0;
}

/* [[text, i], ...], the texts made first, so that no collection that a new
 * pair starts comes between the fragments' reads. */
static PyObject *pairs_of(Assembly *a, PyObject *indexes) {
    PyObject *pairs = PyList_New(a->count);
    if (!pairs) return NULL;
    for (Py_ssize_t i = 0; i < a->count; ++i) {
        PyObject *pair = PyList_New(2);
        if (!pair) {
            Py_DECREF(pairs);
            return NULL;
        }
        /* The pair goes into pairs before it is filled, so releasing pairs on a later failure
           releases it too. */
        PyList_SET_ITEM(pairs, i, pair);
        PyList_SET_ITEM(pair, 0, a->texts[i]);
        /* The pair now owns the text; the NULL keeps the cleanup in sentence_pairs from releasing
           it again. */
        a->texts[i] = NULL;
        PyObject *index = PyList_GET_ITEM(indexes, i);
        Py_INCREF(index);
        PyList_SET_ITEM(pair, 1, index);
    }
    return pairs;
}

/* `indexes` holds the ints 0, 1, ..., made once, as ours keeps them: at
 * least one per fragment. */
static PyObject *sentence_pairs(PyObject *module, PyObject *args) {
    PyObject *archived, *current, *indexes;
    if (!PyArg_ParseTuple(args, "O!O!O!", &PyList_Type, &archived, &PyList_Type, &current, &PyList_Type, &indexes)) {
        return NULL;
    }
    /* Each text comes from a sentence with at least one fragment, so this check keeps every index
       that pairs_of reads within the list. */
    if (PyList_GET_SIZE(indexes) < PyList_GET_SIZE(archived) + PyList_GET_SIZE(current)) {
        PyErr_SetString(PyExc_ValueError, "fewer ints than fragments");
        return NULL;
    }
    Assembly a;
    /* Zeroed arrays and capacities let the first push or append allocate, and let the cleanup run
       whatever was reached. */
    memset(&a, 0, sizeof a);
    /* The order matters: the last sentence may lack a closing None, and closing it can still add
       punctuation to pending. Only then is pending written out, with no sentence after it. */
    int failed = feed(&a, archived) < 0 || feed(&a, current) < 0 || close_sentence(&a) < 0
                 || (a.has_pending && append_text(&a, sentence_text(&a.pending, NULL, 0)) < 0);
    PyObject *pairs = failed ? NULL : pairs_of(&a, indexes);
    /* Releases the texts left by a failure; after success these slots are all NULL. */
    for (Py_ssize_t i = 0; i < a.count; ++i) Py_XDECREF(a.texts[i]);
    free(a.texts);
    free(a.current.pieces);
    free(a.pending.pieces);
    return pairs;
}

/* --- the Tencent store: a copy of the list and of each entry --- */

static PyObject *entry_copies(PyObject *module, PyObject *sentences) {
    if (!PyList_Check(sentences)) {
        PyErr_SetString(PyExc_TypeError, "a list of lists");
        return NULL;
    }
    Py_ssize_t n = PyList_GET_SIZE(sentences);
    PyObject *copy = PyList_New(n);
    if (!copy) return NULL;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *entry = PyList_GET_ITEM(sentences, i);
        /* A new list with the same elements: they are shared, not copied, which is enough for
           atoms. */
        PyObject *entry_copy = PyList_GetSlice(entry, 0, PyList_GET_SIZE(entry));
        if (!entry_copy) {
            Py_DECREF(copy);
            return NULL;
        }
        PyList_SET_ITEM(copy, i, entry_copy);
    }
    return copy;
}

static PyMethodDef methods[] = {
    {"sentence_pairs", sentence_pairs, METH_VARARGS, "[[text, i], ...] of two fragment lists, i from a list of ints."},
    {"entry_copies", entry_copies, METH_O, "A copy of a list of lists and of each of them."},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef definition = {PyModuleDef_HEAD_INIT, "floor", NULL, -1, methods};

PyMODINIT_FUNC PyInit_floor(void) { return PyModule_Create(&definition); }
