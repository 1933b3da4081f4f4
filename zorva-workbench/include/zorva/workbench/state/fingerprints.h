#pragma once
// The input fingerprints under their older path, for the programs that include them from here.
#include "zorva/workbench/files/fingerprints.h"
