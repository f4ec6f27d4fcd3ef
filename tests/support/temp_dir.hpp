#pragma once
// Older name of ScratchDir, kept for suites written against it.

#include "support/scratch_dir.hpp"

namespace tirnel::test {
using TempDir = ScratchDir;
}
