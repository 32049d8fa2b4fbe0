// A temporary home and a scope of its own, for tests of the library-folder
// command: look at, bind and accept a folder.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/data_root.h"
#include "tests/host/temp_home.h"

class DataRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    folders_ = shell::AppFolders::from_environment();
    scope_ = std::make_unique<shell::Scope>(folders_, std::vector<std::string_view>{},
                                            std::vector<std::string_view>{},
                                            shell::Scope::grant_file_for(folders_));
  }
  // Looks only.
  shell::Reply probe(const std::string& path) {
    return host::prepare_data_root_in(*scope_, path, host::DataRootStep::probe, false);
  }
  // Binds the folder as the library (and creates it when asked).
  shell::Reply bind(const std::string& path, bool create) {
    return host::prepare_data_root_in(*scope_, path, host::DataRootStep::bind, create);
  }
  // The page has checked the bound folder and opens it.
  shell::Reply accept(const std::string& path) {
    return host::prepare_data_root_in(*scope_, path, host::DataRootStep::accept, false);
  }

  TempHome temp_;
  std::string dir_;
  shell::AppFolders folders_;
  std::unique_ptr<shell::Scope> scope_;
};
