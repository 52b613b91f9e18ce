#include "config/migrate/repo_convert.h"
