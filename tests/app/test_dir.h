// A fresh temporary directory per test, removed with everything in it.
#pragma once

#include "support/temp_dir.h"

namespace tir {

using TestDir = testing::TempDir;

}  // namespace tir
