"""The leak check itself: it must fail on a leak of one object or one reference per round, and pass an
exercise whose memory grows only while a cache fills."""
import pytest

from leak_check import assert_no_growth

WATCHED = "watched text"


def leaking_one_float():
    kept = []
    return lambda: kept.append(float(len(kept)))


def leaking_one_reference():
    kept = []
    return lambda: kept.append(WATCHED)


def filling_a_cache(size):
    cache = {}
    return lambda: cache.setdefault(len(cache) % size, [0.5] * 4)


def filling_a_cache_now_and_then():
    """Memory grows in steps, one entry every 60 rounds for the first 600 rounds: no four blocks in a row
    stay flat before then."""
    rounds, cache = [0], {}

    def exercise():
        rounds[0] += 1
        if rounds[0] % 60 == 0 and rounds[0] <= 600:
            cache[rounds[0]] = [0.5] * 64

    return exercise


@pytest.mark.parametrize("make_exercise, leaks", [
    (leaking_one_float, True),
    (leaking_one_reference, True),
    (lambda: filling_a_cache(400), False),
    (filling_a_cache_now_and_then, False),
    (lambda: lambda: [WATCHED] * 10, False),
])
def test_leaks_are_found_and_caches_that_fill_are_not(make_exercise, leaks):
    exercise = make_exercise()
    if leaks:
        with pytest.raises(AssertionError, match="^still growing after 60 blocks of 25 rounds"):
            assert_no_growth(exercise, [WATCHED], rounds_per_block=25)
    else:
        assert_no_growth(exercise, [WATCHED], rounds_per_block=25)
