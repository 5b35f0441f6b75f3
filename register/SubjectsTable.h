#pragma once
// The subjects dataset is kept by the data store (data/SubjectsTable.h), so
// that the command line, the reports and the windows share its statements.

#include "data/SubjectsTable.h"
