#include "eventtexts.h"
