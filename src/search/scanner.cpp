#include "search/scanner.h"
