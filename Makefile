# Set-up, build, run and test on a Debian 12 machine.
SHELL := /bin/bash
BUILD ?= build
BUILD_DIR := $(abspath $(BUILD))
JOBS ?= $(shell nproc)
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

# Build, run and all three test tiers (dbus gives the tests a session bus;
# the end-to-end tests make their photos with ImageMagick, use pgrep and
# count the pages of a printed PDF with pdfinfo; the import benchmark's
# native baseline uses djpeg and cjpeg; GStreamer plays the slideshow's music;
# the workshop's tests read metadata with exiftool and paste with xclip;
# the host encodes its display copies with libwebp and libjpeg and converts
# embedded colour profiles with Little CMS).
APT_PKGS := cmake g++ make pkg-config libgtk-3-dev libwebkit2gtk-4.1-dev \
  nlohmann-json3-dev libbrotli-dev libsqlite3-dev libgtest-dev webkit2gtk-driver \
  xvfb xauth xdotool openbox dbus fonts-noto-cjk fonts-noto-color-emoji \
  imagemagick procps libssl-dev webp-pixbuf-loader libjpeg-turbo-progs libwebp-dev libjpeg-dev liblcms2-dev \
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav \
  libimage-exiftool-perl xclip poppler-utils

# Vite needs Node.js 20.19+ or 22.12+. Where the system's Node is missing or
# older (Debian 12 ships 18), a pinned Node 22 and npm from the npm registry are
# put into the build folder and used for the build and the tests only.
NODE_PIN := 22.24.0
NPM_PIN := 10.9.4
NODE_ARCH := $(subst x86_64,x64,$(subst aarch64,arm64,$(shell uname -m)))
NODE_HOME := $(BUILD_DIR)/node
export PATH := $(NODE_HOME)/bin:$(PATH)
NODE_OK := node -e 'const [a,b]=process.versions.node.split(".").map(Number); \
  process.exit(a>22||(a===22&&b>=12)||(a===20&&b>=19)?0:1)'

.PHONY: deps build run test clean

deps:
	@missing=""; for p in $(APT_PKGS); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  $(SUDO) apt-get update -qq && $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	fi
	@command -v npm >/dev/null 2>&1 || { $(SUDO) apt-get update -qq && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq nodejs npm; }
	@if ! $(NODE_OK) 2>/dev/null; then \
	  echo "Node.js $$(node --version 2>/dev/null || echo missing) is too old for the build: installing Node $(NODE_PIN) into $(NODE_HOME)"; \
	  rm -rf $(NODE_HOME) && mkdir -p $(NODE_HOME)/bin && \
	  npm install --prefix $(NODE_HOME) --no-save --no-package-lock --no-audit --no-fund \
	    node-linux-$(NODE_ARCH)@$(NODE_PIN) npm@$(NPM_PIN) && \
	  ln -sf ../node_modules/node-linux-$(NODE_ARCH)/bin/node $(NODE_HOME)/bin/node && \
	  ln -sf ../node_modules/npm/bin/npm-cli.js $(NODE_HOME)/bin/npm && \
	  ln -sf ../node_modules/npm/bin/npx-cli.js $(NODE_HOME)/bin/npx && \
	  hash -r && $(NODE_OK) || { echo "Node.js 20.19 or newer is needed to build the page (found $$(node --version))." >&2; exit 1; }; \
	fi
	@if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then \
	  npm ci --no-audit --no-fund; \
	fi

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DNODE="$$(command -v node)"
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/moravel

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure

clean:
	rm -rf $(BUILD_DIR) dist dist-bridge test-artifacts
