// The window tests' own main: one application object for every test, on the
// offscreen platform unless the environment names another.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/ui/application.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
  testing::InitGoogleTest(&argc, argv);
  ui::TApplication application;
  application.Initialize(argc, argv);
  return RUN_ALL_TESTS();
}
