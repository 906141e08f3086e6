#include "qserialportthread.h"
