#include "search/extract.h"
