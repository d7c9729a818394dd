# olgsim: the commands of the README.
JOBS ?= $(shell nproc)
BUILD := build
SANBUILD := build-sanitize
BENCHBUILD := build-bench

.PHONY: all deps build run test longtest sanitize bench report fuzz clean keys

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# A fresh run/ folder with the bundled inputs, and the model run inside it.
run: build
	rm -rf run
	mkdir -p run
	cp data/survival_probability.text data/age_distribution.text run/
	cd run && ../$(BUILD)/olgsim

test: build
	@bash scripts/install-deps.sh --report  # the report's tests draw figures
	@bash scripts/install-deps.sh --notebook  # the tutorial notebook's test
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
ifeq ($(CI),true)
	$(MAKE) fuzz
endif

# The long comparison of the vector logarithm with the C library's (some
# 1.4e10 arguments, a few minutes on two cores), with the library's own
# choice of its log and again with its variant without FMA and AVX2.
# LONG_COUNT: the arguments of the model's range (2^33).
longtest: build
	$(BUILD)/olgsim_vector_log_long $(LONG_COUNT)
	GLIBC_TUNABLES=glibc.cpu.hwcaps=-FMA,-AVX2 $(BUILD)/olgsim_vector_log_long $(LONG_COUNT)

sanitize: deps
	cmake -S . -B $(SANBUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOLGSIM_SANITIZE=ON >/dev/null
	cmake --build $(SANBUILD) -j $(JOBS)
	cd $(SANBUILD) && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j $(JOBS)

# Fuzzing of the demographic input readers (clang, libFuzzer, ASan, UBSan):
# every target runs FUZZ_SECONDS, side by side; part of `make test` in CI.
FUZZ_SECONDS ?= 60
fuzz:
	@bash scripts/install-deps.sh --fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) bash fuzz/run.sh

# The two files printed from the keys' declarations (a test holds them to the
# program): regenerate them after adding or changing a key.
keys: build
	$(BUILD)/olgsim keys > examples/default.toml
	$(BUILD)/olgsim keys --markdown > docs/parameters.md

# Figures and an HTML report from the outputs of `make run`: run/figures/*.png, run/report.html.
report:
	@bash scripts/install-deps.sh --report
	/usr/bin/python3 scripts/report.py run

clean:
	rm -rf $(BUILD) $(SANBUILD) $(BENCHBUILD) build-fuzz fuzz-out run

# Timing tables of every stage and the whole run with 1, 2, 4 and all threads
# and the default, on the machine as it is and beside a process that keeps
# every processor busy. RUNS: runs per stage figure (3); WHOLE_RUNS: per whole run (2);
# BENCH_ARGS=--quiet-only, --contended-only or --against-only for one table.
# BASELINE=DIR (the source folder of an earlier commit, e.g. a git worktree):
# that build is made too, and a third table times it against this one, run by run.
bench: deps
	$(if $(BASELINE),$(MAKE) -C $(BASELINE) build JOBS=$(JOBS))
	cmake -S . -B $(BENCHBUILD) -DCMAKE_BUILD_TYPE=Release -DOLGSIM_TESTS=OFF -DOLGSIM_BENCH=ON \
	  -DOLGSIM_BASELINE=$(abspath $(BASELINE)) >/dev/null
	cmake --build $(BENCHBUILD) -j $(JOBS)
	$(BENCHBUILD)/bench/olgsim_bench --runs $(or $(RUNS),3) --whole-runs $(or $(WHOLE_RUNS),2) $(BENCH_ARGS)
