// A test helper: no room may include it.
#pragma once
