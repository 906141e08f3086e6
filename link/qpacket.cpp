#include "qpacket.h"
