// The shared command-line interface.
#pragma once
