#pragma once
// Whole decimal numbers from outside text: public in tavlo/text.hpp.
#include "tavlo/text.hpp"
