#pragma once

#include "backend/test_ca.h"

// The test certificates, made once per test process in a temporary folder
// that goes with the process; null when they could not be made.
backend::TestPki const* sharedPki();
