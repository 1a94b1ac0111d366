#include "GamePadTestFixture.h"
