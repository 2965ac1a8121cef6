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
    than 2 KiB over each half of the measured rounds in at least one half (one leaked object per round
    would show as kilobytes in both; a cache of the interpreter that grows once shows in only one)."""
    for _ in range(warm_up):
        exercise()
    gc.collect()
    counts = [sys.getrefcount(obj) for obj in watched]

    tracemalloc.start()
    try:
        for _ in range(settle):
            exercise()
        gc.collect()
        growth = [half_growth(exercise, measured // 2) for _ in range(2)]
    finally:
        tracemalloc.stop()

    assert [sys.getrefcount(obj) for obj in watched] == counts
    assert min(growth) < 2048, f"memory grew by {growth} bytes in the two halves"


def half_growth(exercise, rounds):
    before, _ = tracemalloc.get_traced_memory()
    for _ in range(rounds):
        exercise()
    gc.collect()
    after, _ = tracemalloc.get_traced_memory()
    return after - before
