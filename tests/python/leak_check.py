"""The check behind every leak test: rounds of calls, repeated, must come to a point where they grow neither
reference counts nor memory."""
import gc
import sys
import tracemalloc

# Blocks in a row that must grow nothing, and the growth per round that still counts as nothing: below any
# Python object (16 bytes at least), so a leak of one object per round grows every block.
FLAT_BLOCKS = 4
FLAT_BYTES_PER_ROUND = 8


def expect_error(call, kind):
    try:
        call()
    except kind:
        return
    raise AssertionError("no error")


def assert_no_growth(exercise, watched, rounds_per_block, max_blocks=60):
    """Runs `exercise` in blocks of `rounds_per_block` rounds, the first as a warm-up, until FLAT_BLOCKS
    blocks in a row leave the reference counts of `watched` as they were and grow traced memory by less
    than FLAT_BYTES_PER_ROUND per round; fails when `max_blocks` blocks pass without such a run.

    A leak of one object or of one reference per round shows in every block, so the run never comes. The
    interpreter's own caches fill over the first few hundred rounds, in bursts: they delay the run, which is
    why growth is judged as a trend over many blocks and not between two points. (The text search exercise
    found its run after 7 to 22 blocks of 25 rounds in 40 plain and 15 sanitized runs; the others at once.)
    Every reading of memory collects garbage first, which also empties the interpreter's free lists, and
    the growth that a block of no rounds shows is taken off every block."""
    block_change(exercise, rounds_per_block, watched)
    tracemalloc.start()
    try:
        # What the measurement itself leaves behind, once its first-use costs are paid.
        reading = [block_change(lambda: None, 0, watched)[0] for _ in range(3)][-1]
        growth = [0] * max_blocks
        flat = 0
        for block in range(max_blocks):
            memory, count_change = block_change(exercise, rounds_per_block, watched)
            growth[block] = memory - reading
            grew = growth[block] >= FLAT_BYTES_PER_ROUND * rounds_per_block or any(count_change)
            flat = 0 if grew else flat + 1
            if flat == FLAT_BLOCKS:
                return
    finally:
        tracemalloc.stop()
    raise AssertionError(f"still growing after {max_blocks} blocks of {rounds_per_block} rounds: memory grew by "
                         f"{growth} bytes per block; in the last, the watched reference counts by {count_change}")


def block_change(exercise, rounds, watched):
    """The growth of traced memory over `rounds` calls of `exercise`, and the change of each reference count."""
    counts = [sys.getrefcount(obj) for obj in watched]
    before = traced_memory()
    for _ in range(rounds):
        exercise()
    growth = traced_memory() - before
    after = [sys.getrefcount(obj) for obj in watched]
    return growth, [new - old for old, new in zip(counts, after)]


def traced_memory():
    gc.collect()
    return tracemalloc.get_traced_memory()[0]
