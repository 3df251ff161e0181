#include "search/content_search.h"
