#include "search/intent.h"
