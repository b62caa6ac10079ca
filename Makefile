# The front door. The work itself is done by CMake presets and Ninja.

FUZZ_SECONDS ?= 60

.PHONY: all run test bench fuzz lint setup arm host fuzzers
.NOTPARALLEL:

# Configures a preset once; Ninja keeps it up to date from then on.
configure = @test -f build/$(1)/build.ninja || cmake --fresh --preset $(1) >/dev/null

all: arm
	$(call configure,host)
	@cmake --build --preset host --target demo-image

run: all
	@tools/boot loader build/demo.img
	@tools/boot uefi build/demo.img

test: host fuzzers
	@ctest --preset fuzz
	@ctest --preset host
	@# CTest names a skipped test, but keeps the reason to its log.
	@sed -n '/: Skipped$$/{n;s/^/Skipped: /p}' build/host/Testing/Temporary/LastTest.log

bench: all
	@tools/setup bench
	@cmake --build --preset arm --target yardstick
	@cmake --build --preset host --target korva-bench
	@build/host/tests/korva-bench $(PAYLOADS)

fuzz: fuzzers
	@tools/fuzz $(FUZZ_SECONDS)

lint: all
	$(call configure,fuzz)
	@tools/lint

setup:
	@tools/setup

arm: setup
	$(call configure,arm)
	@cmake --build --preset arm

host: all
	@cmake --build --preset host

fuzzers: setup
	$(call configure,fuzz)
	@cmake --build --preset fuzz
