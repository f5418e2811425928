// Cost of the store client's own work per call, without the network:
// building one request envelope and interpreting one response.
//
//   build/bench/store_client_bench
#include <benchmark/benchmark.h>

#include <string>

#include "store/soap_response.h"
#include "store/soap_xml.h"
#include "store/velstore2.h"

namespace {

// A request argument of roughly `size` bytes: an XML document with markup
// that must be escaped.
std::string Argument(std::size_t size) {
  std::string xml = "<FindPatient><Criteria>";
  while (xml.size() < size) xml += "<Field name=\"Surname\" op=\"&lt;=\">M\xC3\xBCller &amp; Sons</Field>";
  xml += "</Criteria></FindPatient>";
  return xml;
}

std::string Escape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// A store answer whose result holds an escaped XML document of roughly
// `size` bytes, as a wrapped document/literal service sends it.
HttpResponse Answer(std::size_t size) {
  HttpResponse response;
  response.status = 200;
  response.reason = "OK";
  response.content_type = "text/xml; charset=utf-8";
  response.body =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
      "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
      "<soap:Body><FindPatientResponse xmlns=\"" + std::string(StoreNamespace) + "\"><FindPatientResult>" +
      Escape(Argument(size)) + "</FindPatientResult></FindPatientResponse></soap:Body></soap:Envelope>";
  return response;
}

void BM_BuildEnvelope(benchmark::State& state) {
  const std::string argument = Argument(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(BuildSoapEnvelope(StoreNamespace, "FindPatient", "xmlFindPatient", argument));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(argument.size()));
}
BENCHMARK(BM_BuildEnvelope)->Arg(256)->Arg(4096)->Arg(65536);

void BM_InterpretResponse(benchmark::State& state) {
  const HttpResponse response = Answer(static_cast<std::size_t>(state.range(0)));
  const std::string url = "http://127.0.0.1/Storews/StoreSrv.asmx";
  for (auto _ : state) {
    benchmark::DoNotOptimize(InterpretStoreResponse(response, url));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(response.body.size()));
}
BENCHMARK(BM_InterpretResponse)->Arg(256)->Arg(4096)->Arg(65536);

}  // namespace

int main(int argc, char** argv) {
  InitStoreClientLibraries();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
