// Moving a file out of the way without ever replacing another one.
#pragma once

#include <string>

// Renames `Path` to `Path` + `Suffix` ("config.vmx.bad"), or, when a file of that name is already
// there, to the first free numbered name (`Path` + ".2" + `Suffix`, ".3", ...): a file kept aside
// earlier may be the user's only copy of something, so it is never replaced. Returns the new
// name, empty when the file could not be moved.
std::string QVMoveAside(const std::string& Path, const std::string& Suffix);
