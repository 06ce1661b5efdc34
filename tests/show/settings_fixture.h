// Tests that change the viewer's settings give them back afterwards.
#pragma once
#include <gtest/gtest.h>

#include "common/config/config.h"
#include "show/viewer.h"

namespace tq::show::testing {

// Keeps the viewer's settings of the moment and puts them back when it goes.
class SettingsGuard {
 public:
  SettingsGuard() : saved_(viewer().settings) {}
  ~SettingsGuard() { viewer().settings = saved_; }
  SettingsGuard(const SettingsGuard&) = delete;
  SettingsGuard& operator=(const SettingsGuard&) = delete;

 private:
  ViewerSettings saved_;
};

// A test under the settings of an empty configuration (home "/h").
class DefaultSettings : public ::testing::Test {
 protected:
  DefaultSettings() { viewer().settings = compute_settings(Config(), "/h"); }

 private:
  SettingsGuard guard_;
};

}  // namespace tq::show::testing
