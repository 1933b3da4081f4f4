#pragma once
// The layout quality metrics: how faithfully a stored drawing shows its graph. Each is a
// pure function of the topology, the positions, a few size parameters and a seed, and
// gives the same record bit for bit on any number of worker threads.
#include "zorva/layout/quality/global.h"
#include "zorva/layout/quality/grid.h"
#include "zorva/layout/quality/leaves.h"
#include "zorva/layout/quality/np.h"
#include "zorva/layout/quality/sample.h"
#include "zorva/layout/quality/silhouette.h"
#include "zorva/layout/quality/trust.h"
