#pragma once
// The project's tests use the testing kit's in-memory double.
#include "tavlo/testing/fake_services.hpp"
