# Set-up, build, run and test on a Debian 12 machine.
SHELL := /bin/bash
BUILD ?= build
BUILD_DIR := $(abspath $(BUILD))
JOBS ?= $(shell nproc)
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

# Build, run and all three test tiers (dbus gives the tests a session bus;
# the end-to-end tests make their photos with ImageMagick and use pgrep).
APT_PKGS := cmake g++ make pkg-config libgtk-3-dev libwebkit2gtk-4.1-dev \
  nlohmann-json3-dev libbrotli-dev libgtest-dev webkit2gtk-driver \
  xvfb xauth xdotool openbox dbus fonts-noto-cjk imagemagick procps

# Vite needs Node.js 20.19+ or 22.12+; Debian 12 ships 18, so NodeSource's 20 is used.
NODE_OK := node -e 'const [a,b]=process.versions.node.split(".").map(Number); \
  process.exit(a>22||(a===22&&b>=12)||(a===20&&b>=19)?0:1)'
NODESOURCE_KEY := https://deb.nodesource.com/gpgkey/nodesource-repo.gpg.key
NODESOURCE_LIST := deb [signed-by=/etc/apt/keyrings/nodesource.gpg] https://deb.nodesource.com/node_20.x nodistro main

.PHONY: deps build run test clean

deps:
	@missing=""; for p in $(APT_PKGS); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  $(SUDO) apt-get update -qq && $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	fi
	@if ! $(NODE_OK) 2>/dev/null; then \
	  echo "installing Node.js 20 from NodeSource"; \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq ca-certificates curl gnupg && \
	  $(SUDO) install -d -m 0755 /etc/apt/keyrings && \
	  curl -fsSL $(NODESOURCE_KEY) | $(SUDO) gpg --batch --yes --dearmor -o /etc/apt/keyrings/nodesource.gpg && \
	  echo "$(NODESOURCE_LIST)" | $(SUDO) tee /etc/apt/sources.list.d/nodesource.list >/dev/null && \
	  $(SUDO) apt-get update -qq && $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq nodejs; \
	fi
	@if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then \
	  npm ci --no-audit --no-fund; \
	fi

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/moravel

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure

clean:
	rm -rf $(BUILD_DIR) dist test-artifacts
