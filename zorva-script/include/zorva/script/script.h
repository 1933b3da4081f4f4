#pragma once
// The script language: one-line text forms of every view operation, and presets.
#include "zorva/script/command.h"
#include "zorva/script/presets.h"
#include "zorva/script/words.h"
