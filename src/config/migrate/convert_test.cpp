#include "config/migrate/convert.h"
