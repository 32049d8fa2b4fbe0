# Set-up, build, run and test on a Debian 12 machine.
SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)

APT_PKGS := cmake g++ make pkg-config libgtk-3-dev libwebkit2gtk-4.1-dev \
  nlohmann-json3-dev libbrotli-dev libgtest-dev webkit2gtk-driver \
  xvfb xauth xdotool openbox dbus-x11 fonts-noto-cjk

.PHONY: deps build run test clean

deps:
	@missing=""; for p in $(APT_PKGS); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "ok installed" || missing="$$missing $$p"; \
	done; \
	command -v node >/dev/null 2>&1 || missing="$$missing nodejs npm"; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	fi
	@if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then \
	  npm ci --no-audit --no-fund; \
	fi

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/moravel

test: build
	cd $(BUILD) && ctest --output-on-failure

clean:
	rm -rf $(BUILD) dist
