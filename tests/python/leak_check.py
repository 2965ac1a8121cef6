"""The check behind every leak test: a round of calls, repeated, must not grow reference counts or memory."""
import gc
import sys
import tracemalloc


def expect_error(call, kind):
    try:
        call()
    except kind:
        return
    raise AssertionError("no error")


def assert_no_growth(exercise, watched, warm_up, settle, measured):
    """Runs `exercise` `warm_up` times, then `settle` times under tracemalloc, then `measured` times more:
    the reference counts of `watched` must end as they were after the warm-up, and memory must grow by less
    than 4 KiB over the measured rounds (one leaked object per round would show as several kilobytes)."""
    for _ in range(warm_up):
        exercise()
    gc.collect()
    counts = [sys.getrefcount(obj) for obj in watched]

    tracemalloc.start()
    try:
        for _ in range(settle):
            exercise()
        gc.collect()
        baseline, _ = tracemalloc.get_traced_memory()
        for _ in range(measured):
            exercise()
        gc.collect()
        grown, _ = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()

    assert [sys.getrefcount(obj) for obj in watched] == counts
    assert grown - baseline < 4096
