// The public header of a tree made to cross the direction table.
#pragma once
