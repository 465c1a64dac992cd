// Kernels of namespace tarnweave, one header per kernel family. Every
// function reads caller-owned arrays and checks nothing beyond what its
// comment says; the R fronts establish the preconditions.
#ifndef TARNWEAVE_H
#define TARNWEAVE_H

#include "block_file.h"
#include "cross_pairs.h"
#include "local_curves.h"
#include "nearest_labels.h"
#include "point_blocks.h"
#include "relabel.h"
#include "relabel_shuffle.h"
#include "window_geometry.h"

#endif
