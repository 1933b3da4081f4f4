#pragma once
// The script language: one-line text forms of every view operation, and presets.
