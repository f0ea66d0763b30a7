#pragma once
// Resource ids shared by the resource script and the code.
#define IDI_PROGRAM 1
#define IDI_TRAY 2
#define IDI_HEART 10
#define IDI_GRAB 11
#define IDI_CLICKER 12
#define IDI_HELP 13
#define IDC_HAND_POINTER 20
#define IDC_CROSSHAIR 21
