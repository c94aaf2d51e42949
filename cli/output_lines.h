// What the command line says of an export's output that cannot be used or took no more: the lines
// its refusals and stops have always read, e.g. "out.csv exists and is not empty; give --resume to
// continue it".
#pragma once

#include <string>

#include "export_job/output_problem.h"

namespace cli {

std::string output_problem_text(const export_job::OutputProblem& problem);

}  // namespace cli
