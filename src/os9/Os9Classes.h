// Registration of the OS-9 hooks: the program calls it before RegisterMachineClasses, as it
// calls RegisterCdiClasses, so that a build file finds the hooks by their keywords.
#pragma once

void RegisterOs9Classes();
