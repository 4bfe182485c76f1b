#pragma once
// UTF-8 checks: public in tavlo/text.hpp.
#include "tavlo/text.hpp"
