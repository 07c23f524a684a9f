// Registers every class of the component and every reference host component by ProgID.
// `qelorder` and the tests call it once at start-up; calling it again is harmless.
// Each folder registers its own classes through its own register.h; a new subsystem adds one
// line to register_all.cpp.
#pragma once

namespace qel {

void registerAllComponents();

}  // namespace qel
