#include "config/migrate/migrated_text.h"
