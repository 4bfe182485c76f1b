#pragma once
// IRC text as a JSON string: public in tavlo/text.hpp, shared by the
// programs' JSON event lines and the testing kit's records, which must read
// alike.
#include "tavlo/text.hpp"
