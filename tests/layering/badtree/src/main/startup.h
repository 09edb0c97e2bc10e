#pragma once
#include "form.h"
