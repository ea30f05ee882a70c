// Last processor of the pipeline: prints, per face, one table of what the checker and the
// analyzer measured for both eyes, the thresholds they compared with, and the verdicts.
// It reads the reports and changes nothing; the table is built even when info messages are
// hidden, only the printing is skipped then.
#pragma once

#include <string>

#include "base/simple_table.h"
#include "framework/ocumend_config.h"
#include "framework/processor.h"
#include "framework/processor_context.h"
#include "orva_image_types.h"

class DiagnoseReporter : public Processor {
 public:
  DiagnoseReporter();
  ~DiagnoseReporter() override;

  // Builds the face's table (eye columns, conditions, verdicts) and prints it at info level.
  [[nodiscard]] int process(ProcessorContext& context) override;

  // The table of the last face processed.
  const SimpleTable& getTable() const { return table; }

  // Row and column names, in table order.
  static const Strings& rowNames();
  static const Strings& colNames();

 private:
  [[nodiscard]] int fillColDataOfEye(const ReportSingleEye& report, const std::string& colName);
  [[nodiscard]] int fillPoseData(const ReportSingleEye& report, const std::string& colName);
  [[nodiscard]] int fillRegionScoresData(const ReportSingleEye& report,
                                         const std::string& colName);
  [[nodiscard]] int fillEyeSizeData(const ReportSingleEye& report, const std::string& colName);
  [[nodiscard]] int fillIrisRadiusData(const ReportSingleEye& report, const std::string& colName);
  [[nodiscard]] int fillEyeOpenedData(const ReportSingleEye& report, const std::string& colName);
  [[nodiscard]] int fillEyeballPoseData(const ReportSingleEye& report,
                                        const std::string& colName);
  [[nodiscard]] int fillColorDistributionData(const ReportSingleEye& report,
                                              const std::string& colName);
  [[nodiscard]] int fillColDataOfCondition(const CheckControl& control,
                                           const std::string& colName);
  [[nodiscard]] int fillColDataOfDiagnose(const ReportSingleEye& reportLeft,
                                          const ReportSingleEye& reportRight,
                                          const std::string& colName);

  SimpleTable table;
  POImage pSrcImage = nullptr;
  CheckControl checkControl;
};
