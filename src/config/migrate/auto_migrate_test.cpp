#include "config/migrate/auto_migrate.h"
