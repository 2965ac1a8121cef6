# Front door. `make test` is what CI runs: install what is missing, build, run every suite.
PYTHON  ?= /usr/bin/python3
RELEASE := build/release
SANITIZE := build/sanitize
JOBS    ?= $(shell nproc)
ASAN_RT  = $(shell $(CXX) -print-file-name=libasan.so)
CXX     ?= g++

.PHONY: test sanitize deps build build-sanitize cpp-test py-test demo bench clean fuzz fuzz-build format format-check \
        wheel test-install test-platforms tsan

test: deps build cpp-test py-test

deps:
	scripts/install-deps

build:
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(RELEASE) -j $(JOBS)

cpp-test:
	ctest --test-dir $(RELEASE) --output-on-failure -j $(JOBS)

# The Python suite runs once the extension module exists.
py-test:
	@if ls tests/python/test_*.py >/dev/null 2>&1; then \
	  PYTHONPATH=$(CURDIR)/$(RELEASE)/python:$(CURDIR)/python $(PYTHON) -m pytest -q tests/python; \
	else echo "no Python tests yet"; fi

# Both suites again, under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps
	cmake -S . -B $(SANITIZE) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVU_SANITIZE=ON >/dev/null
	cmake --build $(SANITIZE) -j $(JOBS)
	ctest --test-dir $(SANITIZE) --output-on-failure -j $(JOBS)
	@if ls tests/python/test_*.py >/dev/null 2>&1; then \
	  ASAN_OPTIONS=detect_leaks=0 LD_PRELOAD="$(ASAN_RT) $(shell $(CXX) -print-file-name=libubsan.so)" \
	  PYTHONPATH=$(CURDIR)/$(SANITIZE)/python:$(CURDIR)/python NORVU_SANITIZED=1 $(PYTHON) -m pytest -q tests/python; fi
	@rm -rf build/fuzz/smoke && $(MAKE) --no-print-directory fuzz FUZZ_SECONDS=5 FUZZ_WORK=build/fuzz/smoke

# The parallel paths under ThreadSanitizer: the worker pool, batch insertion in every commit mode (also
# on a pool of three threads), batch search and parallel text search. Forking tests are left out, since
# ThreadSanitizer cannot run a child of a threaded process.
TSAN := build/tsan
TSAN_TESTS := ^(PoolSize|ParallelFor|BatchInsert|BatchSearch|NorvuSearchParallel)[.]|^batch_on_3_threads$$
tsan: deps
	cmake -S . -B $(TSAN) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVU_TSAN=ON >/dev/null
	cmake --build $(TSAN) -j $(JOBS) --target test_worker_pool test_norvu_hnsw test_norvu_parallel
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --test-dir $(TSAN) --output-on-failure \
	  -j $(JOBS) -R '$(TSAN_TESTS)' -E 'Fork'

# The index loader's libFuzzer target (clang, ASan+UBSan): FUZZ_SECONDS of fuzzing from the seeds, the
# kept crashers and FUZZ_WORK, where new inputs go (findings go to build/fuzz/artifacts). Skipped, with
# a note, where clang or its fuzzer runtime cannot be installed. Two pool threads keep batches parallel.
FUZZ         := build/fuzz
FUZZ_CXX     ?= clang++-16
FUZZ_SECONDS ?= 60
FUZZ_WORK    ?= $(FUZZ)/work
fuzz:
	@if scripts/install-deps --fuzz && command -v $(FUZZ_CXX) >/dev/null; then \
	  $(MAKE) --no-print-directory fuzz-build && \
	  mkdir -p $(FUZZ_WORK) $(FUZZ)/artifacts && \
	  RAYON_NUM_THREADS=2 $(FUZZ)/tests/fuzz/fuzz_index_file -max_total_time=$(FUZZ_SECONDS) -max_len=8192 -timeout=10 \
	    -malloc_limit_mb=256 -print_final_stats=1 -artifact_prefix=$(FUZZ)/artifacts/ \
	    $(FUZZ_WORK) tests/fuzz/corpus/index_file tests/fuzz/crashers/index_file; \
	else echo "fuzz: SKIPPED: $(FUZZ_CXX) with libFuzzer is not available (scripts/install-deps --fuzz as root)"; fi

fuzz-build:
	cmake -S . -B $(FUZZ) -G Ninja -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DNORVU_FUZZ=ON -DNORVU_BUILD_TESTS=OFF >/dev/null
	cmake --build $(FUZZ) -j $(JOBS) --target fuzz_index_file

demo: build
	@for f in examples/*.py; do [ -e "$$f" ] || continue; echo "== $$f"; PYTHONPATH=$(RELEASE)/python $(PYTHON) $$f; done

bench:
	scripts/install-deps --bench
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release -DNORVU_BUILD_BENCH=ON >/dev/null
	cmake --build $(RELEASE) -j $(JOBS)
	@for b in $(RELEASE)/bench/bench_*; do [ -x "$$b" ] || continue; echo "== $$b"; $$b; done
	@for f in bench/bench_python_*.py; do [ -e "$$f" ] || continue; echo "== $$f"; PYTHONPATH=$(RELEASE)/python $(PYTHON) $$f; done

# The C++ sources follow the committed .clang-format (clang-format 14): format-check fails on any
# file that differs, format rewrites them in place.
CPP_SOURCES = find src tests bench examples \( -name '*.cpp' -o -name '*.h' \) -print0
format-check: deps
	@$(CPP_SOURCES) | xargs -0 clang-format --dry-run --Werror
format:
	$(CPP_SOURCES) | xargs -0 clang-format -i

# The abi3 wheel (CPython 3.8 and later) into $(DIST), built by the same CMake build.
DIST := build/dist
wheel:
	scripts/install-deps --packaging
	rm -rf $(DIST)
	CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) $(PYTHON) -m build --no-isolation --wheel --outdir $(DIST) .
	@ls $(DIST)/*.whl

# The library as users get it: `pip install --no-build-isolation .` into a fresh virtual environment
# that sees the system's numpy and pytest, then the Python suite against the installed package, run
# from a folder that has neither the build tree nor the sources on its path.
INSTALL_CHECK := build/install-check
test-install:
	scripts/install-deps --packaging
	rm -rf $(INSTALL_CHECK) && $(PYTHON) -m venv --system-site-packages $(INSTALL_CHECK)/venv
	CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) $(INSTALL_CHECK)/venv/bin/pip install --quiet --no-build-isolation .
	cd $(INSTALL_CHECK) && env -u PYTHONPATH NORVU_INSTALLED=1 \
	  venv/bin/python -m pytest -q -p no:cacheprovider $(CURDIR)/tests/python

# The Python suite on Debian 13 (Python 3.13, numpy 2) in a chroot, against the wheel built here; the
# root file system is bootstrapped once into build/platforms/ and kept.
test-platforms: wheel
	scripts/install-deps --platforms
	scripts/test-platforms $(DIST)/norvu_search-*-cp38-abi3-*.whl

# Releases what a stopped platform run left mounted first; rm never crosses into another file system.
clean:
	scripts/test-platforms --unmount
	rm -rf --one-file-system build
