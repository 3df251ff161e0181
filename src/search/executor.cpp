#include "search/executor.h"
