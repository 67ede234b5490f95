#pragma once
// Registration of the CD-i player's bus classes: the program calls it before
// RegisterMachineClasses, so the player's keywords are found as a build file names them. It also
// gives the machine core's traces and debugger the display instruction formatter and the
// renderer's display programs.

void RegisterCdiClasses();
