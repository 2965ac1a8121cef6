# Front door. `make test` is what CI runs: install what is missing, build, run every suite.
PYTHON  ?= /usr/bin/python3
RELEASE := build/release
SANITIZE := build/sanitize
JOBS    ?= $(shell nproc)
ASAN_RT  = $(shell $(CXX) -print-file-name=libasan.so)
CXX     ?= g++

.PHONY: test sanitize deps build build-sanitize cpp-test py-test demo bench clean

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
	  PYTHONPATH=$(RELEASE)/python $(PYTHON) -m pytest -q tests/python; \
	else echo "no Python tests yet"; fi

# Both suites again, under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps
	cmake -S . -B $(SANITIZE) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVU_SANITIZE=ON >/dev/null
	cmake --build $(SANITIZE) -j $(JOBS)
	ctest --test-dir $(SANITIZE) --output-on-failure -j $(JOBS)
	@if ls tests/python/test_*.py >/dev/null 2>&1; then \
	  ASAN_OPTIONS=detect_leaks=0 LD_PRELOAD="$(ASAN_RT) $(shell $(CXX) -print-file-name=libubsan.so)" \
	  PYTHONPATH=$(SANITIZE)/python NORVU_SANITIZED=1 $(PYTHON) -m pytest -q tests/python; fi

demo: build
	@for f in examples/*.py; do [ -e "$$f" ] || continue; echo "== $$f"; PYTHONPATH=$(RELEASE)/python $(PYTHON) $$f; done

bench:
	scripts/install-deps --bench
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release -DNORVU_BUILD_BENCH=ON >/dev/null
	cmake --build $(RELEASE) -j $(JOBS)
	@for b in $(RELEASE)/bench/bench_*; do [ -x "$$b" ] || continue; echo "== $$b"; $$b; done
	@for f in bench/*.py; do [ -e "$$f" ] || continue; echo "== $$f"; PYTHONPATH=$(RELEASE)/python $(PYTHON) $$f; done

clean:
	rm -rf build
