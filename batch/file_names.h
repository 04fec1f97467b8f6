// The program's two files. Their names are fixed: the program reads no
// configuration. The build, the scripts and the tests take them from here.
#pragma once

inline constexpr char DataFilePath[] = "G:\\Program\\cinitele.dat";
inline constexpr char ResultsFilePath[] = "G:\\Program\\vysledky.dat";
