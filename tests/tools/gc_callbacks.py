"""Python code that the garbage collector runs in the middle of a module's
work: a gc callback, with a collection at nearly every new container."""
import contextlib
import gc


@contextlib.contextmanager
def at_collection(number, change):
    """Inside the block, runs `change()` from the gc callbacks when collection
    `number` (from 1) starts; yields a list that holds True once it has run."""
    ran, left = [], [number]

    def callback(phase, info):
        if phase != "start" or ran:
            return
        left[0] -= 1
        if left[0] == 0:
            ran.append(True)
            change()

    threshold = gc.get_threshold()
    gc.callbacks.append(callback)
    gc.set_threshold(1)
    try:
        yield ran
    finally:
        gc.set_threshold(*threshold)
        gc.callbacks.remove(callback)
