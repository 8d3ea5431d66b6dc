/*
 * Tests the SOAP encoder and decoder of the server layer against exact bytes, fixture files and
 * hand-written documents in the forms other toolkits use. Requests are built by encodeRequest from
 * an Operation looked up by name plus SoapValue arguments, and read back by decodeRequest.
 * Responses go through decodeResponse and then the ...From helpers, which turn them into typed
 * records. Failures are compared by their full message text, captured with failureOf, so any
 * change of wording breaks these tests. The bounds tests check that references, announced array
 * shapes and document sizes end in an error before the decoder builds more than a small multiple
 * of the document, with memory measured in a forked child.
 */
#include "platform/Error.h"
#include "server/IServidorOffLine.h"
#include "server/ServidorOffLine.h"
#include "server/Soap.h"
#include "support/Failure.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace server;

using testing_support::failureOf;

namespace {

// The envelope start tag with its four namespace declarations, shared by the expected requests and
// the hand-built responses; expected requests are compared byte for byte, so the order of these
// attributes matters.
const std::string kEnvelopeOpen =
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\">";
const std::string kBodyOpen =
    "<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">";
// Ends with a newline because encoded requests end with one after the envelope.
const std::string kClose = "</SOAP-ENV:Body></SOAP-ENV:Envelope>\n";
// Passed as the namespace argument of encodeRequest; the worked examples show it written as the
// NS1 namespace of the operation element.
const std::string ns(kInterfaceNamespace);

// PAINEL_FIXTURES_DIR is a string-literal macro joined at compile time with the soap subfolder.
std::string fixture(const std::string& name) {
    return testing_support::readFile(PAINEL_FIXTURES_DIR "/soap/" + name);
}

// A response document around a body's content.
std::string response(const std::string& bodyContent) {
    // Unlike an encoded request, this has no newline after the XML declaration and no
    // encodingStyle on the Body, so the decoder is also fed forms the encoder does not write.
    return "<?xml version=\"1.0\"?>" + kEnvelopeOpen + "<SOAP-ENV:Body>" + bodyContent + kClose;
}

// Decodes the body as the response of FRetornaMetaDadosTabelas and converts the result to the
// typed table list; decoding failures come out as platform::Error.
TColMetaDadosTabelas metadata(const std::string& body) {
    return metaDadosTabelasFrom(decodeResponse(operation("FRetornaMetaDadosTabelas"), body));
}

// Reads the result of FTestaConexao as a Boolean; most decoder cases go through this, because it
// exercises the envelope, the result element and references without needing typed structures.
bool testaConexao(const std::string& body) {
    return decodeResponse(operation("FTestaConexao"), body).boolean();
}

} // namespace

// Pins the exact bytes the encoder writes, so the server side keeps reading what it was already
// reading.
TEST(SoapEncoder, WorkedExamplesByteForByte) {
    // With no parameters the operation element is self-closing.
    EXPECT_EQ(encodeRequest(operation("FTestaConexao"), {}, ns),
              "<?xml version=\"1.0\"?>\n" + kEnvelopeOpen + kBodyOpen +
                  "<NS1:FTestaConexao xmlns:NS1=\"urn:ServidorOffLineIntf-IServidorOffLine\"/>" +
                  kClose);
    // A string list becomes a SOAP-ENC:Array whose arrayType carries the item count, here
    // xsd:string[2], with one item element per string.
    EXPECT_EQ(encodeRequest(operation("FRetornaMetaDadosTabelas"),
                            {toSoap(TListaTabelas{"MVGERAL", "TRANSFESTOQUE"})}, ns),
              "<?xml version=\"1.0\"?>\n" + kEnvelopeOpen + kBodyOpen +
                  "<NS1:FRetornaMetaDadosTabelas "
                  "xmlns:NS1=\"urn:ServidorOffLineIntf-IServidorOffLine\">"
                  "<VFListaTabelas xsi:type=\"SOAP-ENC:Array\" "
                  "SOAP-ENC:arrayType=\"xsd:string[2]\"><item>MVGERAL</item>"
                  "<item>TRANSFESTOQUE</item></VFListaTabelas></NS1:FRetornaMetaDadosTabelas>" +
                  kClose);
    // An empty list still announces xsd:string[0] and its element closes itself, rather than being
    // left out.
    EXPECT_EQ(encodeRequest(operation("FRetornaMetaDadosTabelas"), {toSoap(TListaTabelas{})}, ns),
              "<?xml version=\"1.0\"?>\n" + kEnvelopeOpen + kBodyOpen +
                  "<NS1:FRetornaMetaDadosTabelas "
                  "xmlns:NS1=\"urn:ServidorOffLineIntf-IServidorOffLine\">"
                  "<VFListaTabelas xsi:type=\"SOAP-ENC:Array\" "
                  "SOAP-ENC:arrayType=\"xsd:string[0]\"/></NS1:FRetornaMetaDadosTabelas>" +
                  kClose);
    // The namespace the service description gives takes the interface's place.
    EXPECT_NE(encodeRequest(operation("FTestaConexao"), {}, "urn:outro")
                  .find("<NS1:FTestaConexao xmlns:NS1=\"urn:outro\"/>"),
              std::string::npos);
}

TEST(SoapEncoder, StructuresNestedInArraysAndExactParameterNames) {
    // A row with special characters and an empty value, so the fixture pins how escaping and empty
    // text are written.
    auto t = std::make_shared<TTabela>();
    t->ID = 7;
    t->NomeTabela = "CLIENTE";
    t->TipoAcao = TAcao::TaAlterar;
    // Holds & and <, which XML must escape, and an empty string, which must still be written as an
    // item.
    t->ValorCampos = {"884", "Bruno & <Lima>", ""};
    t->ChavePrimaria = {"884"};
    auto e = std::make_shared<TEstruturaTabela>();
    e->NomeTabela = "CLIENTE";
    e->CamposTabela = {"CODCLIENTE", "NOME"};
    e->TiposCampoTabela = {TFieldType::ftInteger, TFieldType::ftString};
    // The same row twice is written once; an absent one is nil.
    EXPECT_EQ(encodeRequest(operation("EnviaTabelas"),
                            {"02", toSoap(TColecaoTabela{t, nullptr, t}),
                             toSoap(TColecaoEstruturaTabela{e}), "0001"},
                            ns),
              fixture("request-EnviaTabelas.xml"));
    // The last argument holds non-ASCII characters, so the fixture pins how they are encoded.
    EXPECT_EQ(encodeRequest(operation("PConfirmaSincronizacao"), {"02", "1006", "Ação"}, ns),
              fixture("request-PConfirmaSincronizacao.xml"));
    // Every operation, every parameter, by name as declared.
    for (const Operation& op : operations()) {
        // emptyValue gives a value of each parameter's declared type, so every operation can be
        // encoded without real data.
        std::vector<SoapValue> args;
        for (const ParamInfo& p : op.params)
            args.push_back(emptyValue(*p.type));
        const std::string request = encodeRequest(op, args, ns);
        EXPECT_NE(request.find("<NS1:" + op.name + " xmlns:NS1="), std::string::npos) << op.name;
        for (const ParamInfo& p : op.params)
            EXPECT_NE(request.find("<" + p.name + " "), std::string::npos) << p.name;
        std::vector<SoapValue> back;
        // decodeRequest returns a reference into the operation table; comparing addresses checks
        // that it finds the very same entry from the element name.
        EXPECT_EQ(&decodeRequest(request, back), &op);
        EXPECT_EQ(back.size(), op.params.size());
    }
    // Ten operations in the table; adding or removing one must update this count.
    EXPECT_EQ(operations().size(), 10u);
    // The default SOAPAction is the interface namespace and the operation name joined by '#'.
    EXPECT_EQ(defaultSoapAction("FTestaConexao"),
              "urn:ServidorOffLineIntf-IServidorOffLine#FTestaConexao");
}

TEST(SoapEncoder, RequestsRoundTripThroughTheDecoder) {
    auto t = std::make_shared<TTabela>();
    // A negative ID and a non-ASCII name check that signs and UTF-8 text survive the round trip.
    t->ID = -5;
    t->NomeTabela = "Ação €";
    t->TipoAcao = TAcao::TaExcluir;
    t->ValorCampos = {"a", "", "  spaced  "};
    auto e = std::make_shared<TEstruturaTabela>();
    // Two more enumeration values, compared as a whole list after decoding.
    e->TiposCampoTabela = {TFieldType::ftFMTBcd, TFieldType::ftUnknown};
    const std::string request = encodeRequest(
        operation("EnviaTabelas"),
        {"01", toSoap(TColecaoTabela{t}), toSoap(TColecaoEstruturaTabela{e}), "X"}, ns);
    std::vector<SoapValue> args;
    decodeRequest(request, args);
    // Arguments come back in declaration order: index 1 is the table collection and index 2 the
    // structures.
    const auto tabelas = colecaoTabelaFrom(args[1]);
    ASSERT_EQ(tabelas.size(), 1u);
    EXPECT_EQ(tabelas[0]->ID, -5);
    EXPECT_EQ(tabelas[0]->NomeTabela, "Ação €");
    EXPECT_EQ(tabelas[0]->TipoAcao, TAcao::TaExcluir);
    // White space alone is not significant on the wire: "  spaced  " keeps
    // its blanks because it holds other text.
    EXPECT_EQ(tabelas[0]->ValorCampos, (std::vector<std::string>{"a", "", "  spaced  "}));
    EXPECT_EQ(colecaoEstruturaFrom(args[2])[0]->TiposCampoTabela, e->TiposCampoTabela);
}

// The response shape this service writes, held in a fixture: one table with two column entries of
// seven cells, the last cell of the second one empty.
TEST(SoapDecoder, TheResponseFormOfThisContract) {
    const auto tables = metadata(fixture("response-FRetornaMetaDadosTabelas.xml"));
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0]->NomeTabela, "MVGERAL");
    EXPECT_EQ(tables[0]->ColecaoMetadadosCampos,
              (TColMetaDadosCampos{{"ORDEM", "INTEIRO", "4", "S", "S", "N", "1"},
                                   {"TABELA", "VARCHAR", "30", "N", "N", "N", ""}}));
}

// Responses of other toolkits: inline structures, other prefixes, white
// space and comments between elements, arrays of arrays.
TEST(SoapDecoder, OtherToolkitsForms) {
    // Comments, blank text, another prefix and elements named t, row and c instead of item, all
    // inside one response; the second row is a reference to an element that stands after the
    // response element.
    const std::string inlineNested =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"\n"
        "  xmlns:enc=\"http://schemas.xmlsoap.org/soap/encoding/\">\n"
        "  <!-- a comment -->\n"
        "  <soap:Body>\n"
        "    <m:FRetornaMetaDadosTabelasResponse xmlns:m=\"urn:x\">\n"
        "      <Result enc:arrayType=\"tns:TMetaDadosTabela[2]\">\n"
        "        <t>\n"
        "          <NomeTabela>MVGERAL</NomeTabela>\n"
        "          <ColecaoMetadadosCampos enc:arrayType=\"xsd:string[][7]\">\n"
        "            "
        "<row><c>ORDEM</c><c>INTEIRO</c><c>4</c><c>S</c><c>S</c><c>N</c><c>1</c></row>\n"
        "            <!-- between rows -->\n"
        "            <row href=\"#r2\"/>\n"
        "          </ColecaoMetadadosCampos>\n"
        "        </t>\n"
        "        <t><NomeTabela>VAZIA</NomeTabela><ColecaoMetadadosCampos "
        "enc:arrayType=\"SOAP-ENC:Array[0]\"/></t>\n"
        "      </Result>\n"
        "      <other>ignored</other>\n"
        "    </m:FRetornaMetaDadosTabelasResponse>\n"
        "    <x id=\"r2\"><c>TABELA</c><c>VARCHAR</c><c>30</c></x>\n"
        "  </soap:Body>\n"
        "</soap:Envelope>\n";
    const auto tables = metadata(inlineNested);
    ASSERT_EQ(tables.size(), 2u);
    // The referenced row has three cells and is kept with three, so rows in the nested form may
    // differ in length.
    EXPECT_EQ(tables[0]->ColecaoMetadadosCampos,
              (TColMetaDadosCampos{{"ORDEM", "INTEIRO", "4", "S", "S", "N", "1"},
                                   {"TABELA", "VARCHAR", "30"}}));
    EXPECT_EQ(tables[1]->NomeTabela, "VAZIA");
    // An array announced as Array[0] with no content gives an empty list, not an error.
    EXPECT_TRUE(tables[1]->ColecaoMetadadosCampos.empty());

    // The rectangular arrayType is read where the array stands, before its
    // reference is followed.
    const std::string referencedArray =
        response("<r><return><item href=\"#t\"/></return></r>"
                 "<T id=\"t\"><NomeTabela>A</NomeTabela><ColecaoMetadadosCampos "
                 "SOAP-ENC:arrayType=\"xsd:string[1,2]\" href=\"#cols\"/></T>"
                 "<C id=\"cols\"><i>X</i><i>Y</i></C>");
    // The shape [1,2] read on the referring element splits the two referenced items into one row
    // of two cells.
    EXPECT_EQ(metadata(referencedArray)[0]->ColecaoMetadadosCampos,
              (TColMetaDadosCampos{{"X", "Y"}}));

    // A structure referenced twice is one object.
    const std::string twice =
        response("<r><return><item href=\"#1\"/><item href=\"#1\"/></return></r>"
                 "<T id=\"1\"><NomeTabela>A</NomeTabela></T>");
    // Both items refer to id 1, so they decode to one shared structure and the pointers compare
    // equal.
    const SoapValue v = decodeResponse(operation("FRetornaMetaDadosTabelas"), twice);
    EXPECT_EQ(v.array()[0].structure(), v.array()[1].structure());
}

TEST(SoapDecoder, ScalarsAndTheReturnElement) {
    struct Case {
        const char* name;
        std::string body;
        bool result;
    };
    // Booleans accept true in any case, 1 and surrounding blanks; a nil or NULL attribute gives
    // false whatever text follows; the result element is the only child of any name, or one named
    // Result in any case among others; an empty or text-only body gives false rather than an
    // error.
    const Case cases[] = {
        {"true", response("<r><return>true</return></r>"), true},
        {"upper case", response("<r><return>TRUE</return></r>"), true},
        {"digit", response("<r><return>1</return></r>"), true},
        {"blanks", response("<r><return>  true  </return></r>"), true},
        {"false", response("<r><return>False</return></r>"), false},
        {"zero", response("<r><return>0</return></r>"), false},
        {"nil", response("<r><return xsi:nil=\"true\">true</return></r>"), false},
        {"NULL attribute", response("<r><return xsi:NULL=\"1\">true</return></r>"), false},
        {"empty element", response("<r><return/></r>"), false},
        {"one child, any name", response("<r><qualquer>true</qualquer></r>"), true},
        {"Result among others", response("<r><a>x</a><RESULT>true</RESULT></r>"), true},
        {"empty body", response(""), false},
        {"text-only body", response("texto"), false},
        {"reference", response("<r><return href=\"#b\"/></r><v id=\"b\">true</v>"), true},
        {"reference into the header",
         "<?xml version=\"1.0\"?>" + kEnvelopeOpen +
             "<SOAP-ENV:Header><v id=\"b\">1</v></SOAP-ENV:Header>"
             "<SOAP-ENV:Body><r><return href=\"#b\"/></r>" +
             kClose,
         true},
        {"header entry ignored",
         "<?xml version=\"1.0\"?>" + kEnvelopeOpen +
             "<SOAP-ENV:Header><h SOAP-ENV:mustUnderstand=\"0\"/></SOAP-ENV:Header>"
             "<SOAP-ENV:Body><r><return>1</return></r>" +
             kClose,
         true},
        {"other root children ignored",
         "<?xml version=\"1.0\"?>" + kEnvelopeOpen +
             "<x/><SOAP-ENV:Body><r><return>1</return></r>" + kClose,
         true},
    };
    // Each case must decode without a failure and give the expected value; the case name tags any
    // mismatch.
    for (const Case& c : cases) {
        std::string failure;
        bool got = false;
        try {
            got = testaConexao(c.body);
        } catch (const platform::Error& e) {
            failure = e.what();
        }
        EXPECT_EQ(failure, "") << c.name;
        EXPECT_EQ(got, c.result) << c.name;
    }

    const Operation& ultimo = operation("FRetornaUltimoId");
    // Blanks around the number are dropped, giving -42.
    EXPECT_EQ(decodeResponse(ultimo, response("<r><return> -42 </return></r>")).integer(), -42);
    // An empty result element reads as 0, not as an error.
    EXPECT_EQ(decodeResponse(ultimo, response("<r><return/></r>")).integer(), 0);
    // A leading '$' marks hexadecimal: $1F is 1 × 16 + 15 = 31.
    EXPECT_EQ(decodeResponse(ultimo, response("<r><return>$1F</return></r>")).integer(), 31);
    // Operations without result read nothing.
    EXPECT_EQ(
        failureOf([] { decodeResponse(operation("PGravarErro"), response("<r><a/><b/></r>")); }),
        "(no failure)");
    // An absent structure result is no structure.
    EXPECT_EQ(retornoClienteFrom(
                  decodeResponse(operation("FRetornaAtualizacao"), response("<r><a/><b/></r>"))),
              nullptr);
    // The result structure holds a nil item in its collection; it stays in place as a null
    // pointer, so the collection still has two entries.
    const auto retorno = retornoClienteFrom(decodeResponse(
        operation("FRetornaAtualizacao"),
        response("<r><return><Processado>1</Processado><IDSnc>9</IDSnc><ColecaoTabela>"
                 "<item><ID>1</ID><TipoAcao>TaExcluir</TipoAcao></item><item xsi:nil=\"1\"/>"
                 "</ColecaoTabela><idsnc>5</idsnc></return></r>")));
    ASSERT_NE(retorno, nullptr);
    EXPECT_TRUE(retorno->Processado);
    EXPECT_EQ(retorno->IDSnc, 9); // the lower-case field is not read
    ASSERT_EQ(retorno->ColecaoTabela.size(), 2u);
    EXPECT_EQ(retorno->ColecaoTabela[0]->TipoAcao, TAcao::TaExcluir);
    EXPECT_EQ(retorno->ColecaoTabela[1], nullptr);
}

// Every message is compared whole, so these texts are part of what callers see and must not change
// casually.
TEST(SoapDecoder, EveryFailureWithItsMessage) {
    struct Case {
        const char* name;
        std::string body;
        std::string message;
    };
    const std::string envNs = "http://schemas.xmlsoap.org/soap/envelope/";
    // The fault holds both FaultString and faultstring; the message comes from the one spelled
    // faultstring, and an empty faultstring gives an empty message.
    const Case cases[] = {
        {"no root", "<?xml version=\"1.0\"?>", ""}, // parse failure, checked below
        {"not the envelope", "<a:Envelope xmlns:a=\"urn:x\"/>",
         "DocumentElement " + envNs + ":Envelope expected, urn:x:Envelope found"},
        {"envelope without children", "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"" + envNs + "\"/>",
         "Invalid SOAP request"},
        {"two bodies",
         "<?xml version=\"1.0\"?>" + kEnvelopeOpen + "<SOAP-ENV:Body/><SOAP-ENV:Body/>" +
             "</SOAP-ENV:Envelope>",
         "Invalid SOAP response"},
        {"two headers",
         "<?xml version=\"1.0\"?>" + kEnvelopeOpen + "<SOAP-ENV:Header/><SOAP-ENV:Header/>" +
             "</SOAP-ENV:Envelope>",
         "Invalid SOAP response"},
        {"mustUnderstand",
         "<?xml version=\"1.0\"?>" + kEnvelopeOpen +
             "<SOAP-ENV:Header><Sessao SOAP-ENV:mustUnderstand=\"TRUE\"/></SOAP-ENV:Header>" +
             "<SOAP-ENV:Body/></SOAP-ENV:Envelope>",
         "Soap header Sessao with attribute 'mustUnderstand' set to true was not handled"},
        {"fault",
         response("<SOAP-ENV:Fault><faultcode>Server</faultcode><FaultString>Tabela "
                  "bloqueada</FaultString><faultstring>Acesso negado</faultstring>"
                  "</SOAP-ENV:Fault>"),
         "Acesso negado"},
        {"empty fault", response("<SOAP-ENV:Fault><faultstring/></SOAP-ENV:Fault>"), ""},
        {"fault string with markup",
         response("<SOAP-ENV:Fault><faultstring>a<b/></faultstring></SOAP-ENV:Fault>"),
         "Element does not contain a single text node"},
        {"no return element", response("<r><a>1</a><b>2</b></r>"),
         "SOAP Response Packet: result element expected, received \"<r><a>1</a><b>2</b></r>\""},
        {"bad Boolean", response("<r><return>sim</return></r>"),
         "'sim' is not a valid boolean value"},
        {"self reference", response("<r><return href=\"#x\" id=\"x\"/></r>"),
         "Circular SOAP reference #x"},
        {"reference loop",
         response("<r><return href=\"#a\"/></r><p id=\"a\" href=\"#b\"/><q id=\"b\" href=\"#a\"/>"),
         "Circular SOAP reference #b"},
        {"missing reference", response("<r><return href=\"#nada\"/></r>"),
         "SOAP reference #nada not found"},
    };
    for (const Case& c : cases) {
        const std::string message = failureOf([&] { testaConexao(c.body); });
        // The parser's own wording for a document without a root varies, so only the line marker
        // that the decoder adds is checked.
        if (std::string(c.name) == "no root")
            EXPECT_NE(message.find("\r\nLine: 1\r\n"), std::string::npos) << message;
        else
            EXPECT_EQ(message, c.message) << c.name;
    }
    // Trailing letters make the whole value invalid; it is not read as 12.
    EXPECT_EQ(failureOf([] {
                  decodeResponse(operation("FRetornaUltimoId"),
                                 response("<r><return>12a</return></r>"));
              }),
              "'12a' is not a valid integer value");
    // The shape [2,7] announces 2 × 7 = 14 cells while one item is present, and the mismatch is an
    // error.
    EXPECT_EQ(failureOf([] {
                  metadata(response("<r><return><item><ColecaoMetadadosCampos "
                                    "SOAP-ENC:arrayType=\"xsd:string[2,7]\"><i>a</i></"
                                    "ColecaoMetadadosCampos></item></return></r>"));
              }),
              "SOAP array ColecaoMetadadosCampos (xsd:string[2,7]) announces 14 elements but "
              "holds 1");
    // A cell holding markup cannot be read as text, unlike NomeTabela below, whose markup comes
    // back as text.
    EXPECT_EQ(failureOf([] {
                  decodeResponse(operation("FRetornaMetaDadosTabelas"),
                                 response("<r><return><item><NomeTabela>a</NomeTabela>"
                                          "<ColecaoMetadadosCampos><row><i>x<b/></i></row>"
                                          "</ColecaoMetadadosCampos></item></return></r>"));
              }),
              "Element does not contain a single text node");
}

// Text comes back with its references replaced; markup where text belongs
// comes back as the XML text libxml2 writes for it.
TEST(SoapDecoder, EntitiesMarkupAndLongReferenceChains) {
    // The href and the id both hold &amp;, and they still match; the referenced NomeTabela mixes
    // an element, a comment and a processing instruction.
    const auto retorno = retornoClienteFrom(decodeResponse(
        operation("FRetornaAtualizacao"),
        response("<r><return><Processado>1</Processado><ColecaoTabela>"
                 "<item href=\"#a&amp;b\"/><item><NomeTabela>a &amp; &lt;b&gt; &#233; "
                 "<![CDATA[<c>]]></NomeTabela></item></ColecaoTabela></return></r>"
                 "<t id=\"a&amp;b\"><NomeTabela>A<b x=\"1&amp;2&quot;\">c</b><!--n-->"
                 "<?p d?></NomeTabela></t>")));
    ASSERT_NE(retorno, nullptr);
    ASSERT_EQ(retorno->ColecaoTabela.size(), 2u);
    // Markup inside a text field comes back serialized, with attribute escapes, the comment and
    // the processing instruction kept.
    EXPECT_EQ(retorno->ColecaoTabela[0]->NomeTabela,
              "A<b x=\"1&amp;2&quot;\">c</b><!--n--><?p d?>");
    // &#233; becomes é and the CDATA section gives its content unescaped.
    EXPECT_EQ(retorno->ColecaoTabela[1]->NomeTabela, "a & <b> \u00e9 <c>");

    // A response element with no usable result; the failure echoes it exactly as written here,
    // including namespace declarations, &#9;, the comment and the processing instruction.
    const std::string markup = "<r xmlns:q=\"urn:q\"><q:a q:x=\"&lt;1&gt;\" y=\"&#9;\">1 &amp; "
                               "2</q:a><!-- c --><b xmlns=\"urn:d\"><c/></b><?p?></r>";
    EXPECT_EQ(failureOf([&] { testaConexao(response(markup)); }),
              "SOAP Response Packet: result element expected, received \"" + markup + "\"");

    // Comments split text; blank text goes wherever it stands, other text stays whole.
    const auto tabelas =
        metadata(response("<r><return><t><NomeTabela>a<!--c-->b</NomeTabela>"
                          "<ColecaoMetadadosCampos>\n  <r><item>a<!--c-->b</item> <item>  "
                          "<!--c-->x </item><item> </item><item><!--c--></item></r>\n"
                          "</ColecaoMetadadosCampos></t></return></r>"));
    ASSERT_EQ(tabelas.size(), 1u);
    // In a structure field the comment stays as markup, because the field holds mixed content.
    EXPECT_EQ(tabelas[0]->NomeTabela, "a<!--c-->b");
    // In cells the comments are dropped and the text on either side is joined into "ab"; blank
    // text next to a comment is dropped but "x " keeps its trailing blank, and cells holding only
    // blanks or only a comment come back empty.
    EXPECT_EQ(tabelas[0]->ColecaoMetadadosCampos, (TColMetaDadosCampos{{"ab", "x ", "", ""}}));

    // e1 -> e2 -> ... -> e20 -> e5: the loop is found however long the chain.
    std::string chain = "<r><return href=\"#e1\"/></r>";
    // Builds e1 → e2 → … → e19 → e20 with hrefs; the line after closes the loop from e20 back to
    // e5.
    for (int i = 1; i < 20; ++i)
        chain += "<e id=\"e" + std::to_string(i) + "\" href=\"#e" + std::to_string(i + 1) + "\"/>";
    chain += "<e id=\"e20\" href=\"#e5\"/>";
    // The message names #e6, the reference that the expected text pins for this chain.
    EXPECT_EQ(failureOf([&] { testaConexao(response(chain)); }), "Circular SOAP reference #e6");
}

// A mismatched end tag on the third line; the message carries the parser's reason, then the line
// number and the text of that line after CRLF separators.
TEST(SoapDecoder, ParseFailuresNameReasonLineAndText) {
    const std::string body = "<?xml version=\"1.0\"?>\n<a>\n<b>texto com erro</c>\n</a>";
    const std::string message = failureOf([&] { testaConexao(body); });
    EXPECT_NE(message.find("\r\nLine: 3\r\n<b>texto com erro</c>"), std::string::npos) << message;
    EXPECT_NE(message.find("mismatch"), std::string::npos) << message;
}

// A response and a service description each have a size limit of their
// own, named in the message; a document of exactly the limit is read.
TEST(SoapDecoder, DocumentsAtAndOverTheirSizeLimit) {
    // Comments of up to 1 MiB fill it: libxml2 refuses a comment or text
    // over 10 MB, and a long run of blanks this far into a document.
    const auto atSize = [](std::size_t size) {
        // Starts with the 4-byte root, then adds comments until the body is exactly `size` bytes
        // long.
        std::string body = "<a/>";
        while (body.size() < size) {
            // Each comment adds room + 7 bytes for "<!--" and "-->", so the last one lands on
            // `size` exactly; with size 20: 4 + (20 − 4 − 7) + 7 = 20.
            const std::size_t room = std::min<std::size_t>(size - body.size() - 7, 1 << 20);
            body += "<!--" + std::string(room, 'x') + "-->";
        }
        return body;
    };
    // A response of exactly the limit passes the size check and fails later, at the root element,
    // which shows it was parsed.
    EXPECT_EQ(failureOf([&] { testaConexao(atSize(kMaxResponseBytes)); }),
              "DocumentElement http://schemas.xmlsoap.org/soap/envelope/:Envelope expected, "
              ":a found");
    // One byte over is refused before parsing, and the message names both sizes.
    EXPECT_EQ(failureOf([&] { testaConexao(atSize(kMaxResponseBytes + 1)); }),
              "SOAP response too large: " + std::to_string(kMaxResponseBytes + 1) +
                  " bytes (limit " + std::to_string(kMaxResponseBytes) + ")");

    // The service description is loaded from a file on the first call, so its size check is
    // reached through ServidorOffLine::call.
    testing_support::TempDir dir;
    const std::string path = dir.file("grande.wsdl");
    const auto describe = [&](std::size_t size) {
        testing_support::writeFile(path, atSize(size));
        ServidorOffLine servidor;
        servidor.setWSDLLocation(path);
        return failureOf([&] { servidor.call(operation("FTestaConexao"), {}); });
    };
    // At the limit the description loads but names no service or port, so the call fails at
    // finding the endpoint instead.
    EXPECT_EQ(describe(kMaxDescriptionBytes),
              "Unable to retrieve the URL endpoint for Service/Port ''/'' from WSDL '" + path +
                  "'");
    // One byte over fails loading, with the size message wrapped in the load error.
    EXPECT_EQ(
        describe(kMaxDescriptionBytes + 1),
        "Unable to load WSDL File/Location: " + path +
            ".  Error [Service description too large: " + std::to_string(kMaxDescriptionBytes + 1) +
            " bytes (limit " + std::to_string(kMaxDescriptionBytes) + ")]");
}

TEST(SoapDecoder, UntrustedDocumentsReadNothingFromOutside) {
    testing_support::TempDir dir;
    testing_support::writeFile(dir.file("segredo.txt"), "SEGREDO");
    // An entity whose value comes from a local file the test writes.
    const std::string external =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE e [<!ENTITY s SYSTEM \"file://" +
        dir.file("segredo.txt") + "\">]>\n" + kEnvelopeOpen +
        "<SOAP-ENV:Body><r><return>&s;</return></r>" + kClose;
    // A document declaring eleven internal entities; like the others it must be refused as a
    // whole.
    std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE l [<!ENTITY a \"hahahahaha\">";
    for (char c = 'b'; c <= 'k'; ++c)
        laughs += std::string("<!ENTITY ") + c + " \"" + std::string(10, '&') + "\">";
    laughs += "]>\n<l>&k;</l>";
    // A DTD named by URL on the loopback address.
    const std::string network =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE e SYSTEM \"http://127.0.0.1:9/x.dtd\">\n<e/>";
    for (const std::string& body : {external, laughs, network}) {
        const std::string message = failureOf([&] { testaConexao(body); });
        EXPECT_EQ(message.rfind("A document type declaration is not allowed in a SOAP message\r\n"
                                "Line: 2\r\n<!DOCTYPE",
                                0),
                  0u)
            << message;
        // The file's content never appears in the message, so the entity was not resolved.
        EXPECT_EQ(message.find("SEGREDO"), std::string::npos);
    }
    // An undeclared entity is plain bad XML.
    EXPECT_NE(
        failureOf([] { testaConexao(response("<r><return>&s;</return></r>")); }).find("Line: 1"),
        std::string::npos);
}

// The typed interface over a caller that answers like a server.
TEST(SoapInterface, CallsCarryTheEncodedRequestAndReadTheAnswer) {
    // A SoapCaller stub: operationNamespace supplies the namespace written into requests, and call
    // keeps the request and answers with a response built by the encoder.
    struct Echo : SoapCaller {
        std::string lastRequest;
        std::string operationNamespace(const Operation&) override { return "urn:descricao"; }
        std::string call(const Operation& op, const std::string& request) override {
            lastRequest = request;
            if (op.name == "FTestaConexao")
                return encodeResponse(op, false, "urn:descricao");
            auto t = std::make_shared<TMetaDadosTabela>();
            t->NomeTabela = "X";
            t->ColecaoMetadadosCampos = {{"A", "INTEIRO", "4", "S", "S", "N", "1"}};
            return encodeResponse(op, toSoap(TColMetaDadosTabelas{t, t}), "urn:descricao");
        }
    } caller;
    // IServidorOffLine turns typed calls into operations sent through the caller, and decodes what
    // the caller returns.
    IServidorOffLine servidor(caller);
    EXPECT_FALSE(servidor.FTestaConexao());
    // The namespace comes from the caller's operationNamespace, not from the interface constant.
    EXPECT_NE(caller.lastRequest.find("xmlns:NS1=\"urn:descricao\""), std::string::npos);
    const auto tables = servidor.FRetornaMetaDadosTabelas({"X"});
    ASSERT_EQ(tables.size(), 2u);
    // The same table pointer is encoded twice, and the second entry decodes with its seventh cell
    // intact.
    EXPECT_EQ(tables[1]->ColecaoMetadadosCampos[0][6], "1");
}

namespace {

// Joins n copies of s; reserving first keeps the large documents below from being copied as they
// grow.
std::string repeat(const std::string& s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

// A metadata response of one table whose column entries are `columns`, with
// `extra` after the response element (where multi-references stand).
std::string oneTable(const std::string& columns, const std::string& extra = "") {
    // The response element holds one table named T; multi-reference elements go after it, inside
    // the Body.
    return response("<r><return><item><NomeTabela>T</NomeTabela>" + columns +
                    "</item></return></r>" + extra);
}

// A column-entry array with an explicit shape such as "[2,7]" and the given items.
std::string rectangular(const std::string& shape, const std::string& items) {
    return "<ColecaoMetadadosCampos SOAP-ENC:arrayType=\"xsd:string" + shape + "\">" + items +
           "</ColecaoMetadadosCampos>";
}

// An EnviaTabelas request around the content of VFTabelas and what follows
// the operation element.
std::string enviaTabelas(const std::string& tabelas, const std::string& extra) {
    // A request for EnviaTabelas with VFTabelas only; its other parameters are absent.
    return "<?xml version=\"1.0\"?>" + kEnvelopeOpen +
           "<SOAP-ENV:Body><NS1:EnviaTabelas xmlns:NS1=\"urn:x\"><VFTabelas>" + tabelas +
           "</VFTabelas></NS1:EnviaTabelas>" + extra + kClose;
}

// Decodes a body as a response of FRetornaMetaDadosTabelas, or as a request
// when it is one; the failure message, or "(no failure)".
std::string outcomeOf(const std::string& body) {
    // Picks the request decoder when the body holds the EnviaTabelas operation element, and the
    // response decoder otherwise.
    return failureOf([&] {
        if (body.find("<NS1:EnviaTabelas") != std::string::npos) {
            std::vector<SoapValue> args;
            decodeRequest(body, args);
        } else {
            metadata(body);
        }
    });
}

// The message of the expansion bound for responses; requests report the same bound with "request"
// in place of "response".
const std::string kExpands = "SOAP response expands beyond 8 times its size";

} // namespace

// Shapes that contradict the items present, and references that repeat one
// part of the document: each ends in an error at once, before taking the
// room it announces.
TEST(SoapDecoderBounds, ContradictoryShapesAndRepeatedReferencesFail) {
    struct Case {
        const char* name;
        std::string body;
        std::string message;
    };
    // A row of 100 cells of eight bytes each, 800 bytes in all, repeated by reference in the cases
    // below.
    const std::string columns100 = repeat("<c>x</c>", 100);
    // The announced count is the product of the dimensions: 2147483647 × 2147483647 =
    // 4611686014132420609, and −1 × 2 = −2. Each product is compared with the items present before
    // any room is taken. The reference cases multiply one small part: 200 × 100 cells, 200 × 10000
    // bytes, 40 × 40 × 100 cells, 300 × 300 hops, 300 × 300 comments, 300 × 2000 attributes.
    const Case cases[] = {
        {"rows without columns, items present", fixture("response-zero-columns.xml"),
         "SOAP array ColecaoMetadadosCampos (xsd:string[100000000,0]) announces 0 elements but "
         "holds 1"},
        {"no rows, items present", oneTable(rectangular("[0,7]", "<i>a</i><i>b</i>")),
         "SOAP array ColecaoMetadadosCampos (xsd:string[0,7]) announces 0 elements but holds 2"},
        {"no rows announced in the nested form",
         oneTable(rectangular("[100000000][0]", "<r><c>a</c></r><r/>")),
         "SOAP array ColecaoMetadadosCampos (xsd:string[100000000][0]) announces 0 elements but "
         "holds 2"},
        // Only a comment, so no item contradicts the shape: the rows alone
        // are more than the document can hold.
        {"rows without columns or items", oneTable(rectangular("[100000,0]", "<!-- -->")),
         kExpands},
        {"more announced than present", oneTable(rectangular("[2147483647,2147483647]", "<i/>")),
         "SOAP array ColecaoMetadadosCampos (xsd:string[2147483647,2147483647]) announces "
         "4611686014132420609 elements but holds 1"},
        {"negative size", oneTable(rectangular("[-1,2]", "<i/><i/>")),
         "SOAP array ColecaoMetadadosCampos (xsd:string[-1,2]) announces -2 elements but holds 2"},
        {"rows by reference",
         oneTable("<ColecaoMetadadosCampos>" + repeat("<r href=\"#row\"/>", 200) +
                      "</ColecaoMetadadosCampos>",
                  "<x id=\"row\">" + columns100 + "</x>"),
         kExpands},
        {"structure fields by reference",
         response("<r><return>" + repeat("<t><NomeTabela href=\"#n\"/></t>", 200) +
                  "</return></r><n id=\"n\">" + std::string(10000, 'a') + "</n>"),
         kExpands},
        // Each table refers to one array whose rows all refer to one row.
        {"nested references",
         response("<r><return>" + repeat("<t><ColecaoMetadadosCampos href=\"#rows\"/></t>", 40) +
                  "</return></r><a id=\"rows\">" + repeat("<r href=\"#row\"/>", 40) +
                  "</a><x id=\"row\">" + columns100 + "</x>"),
         kExpands},
        // A long chain of references followed once per item.
        {"reference chains",
         response("<r><return>" + repeat("<t href=\"#e1\"/>", 300) + "</return></r>" +
                  [] {
                      // Builds e1 → e2 → … → e300, where only e300 holds a structure, so each of
                      // the 300 items follows 299 hops.
                      std::string chain;
                      for (int i = 1; i < 300; ++i)
                          chain += "<e id=\"e" + std::to_string(i) + "\" href=\"#e" +
                                   std::to_string(i + 1) + "\"/>";
                      return chain + "<e id=\"e300\"><NomeTabela>T</NomeTabela></e>";
                  }()),
         kExpands},
        // Nothing is made, but the comments are walked once per reference.
        {"comments walked by reference",
         oneTable("<ColecaoMetadadosCampos>" + repeat("<r href=\"#row\"/>", 300) +
                      "</ColecaoMetadadosCampos>",
                  "<x id=\"row\">" + repeat("<!---->", 300) + "</x>"),
         kExpands},
        // Nothing is made, but the attributes are looked through once per
        // reference.
        {"attributes looked through by reference",
         response("<r><return>" + repeat("<t href=\"#s\"/>", 300) + "</return></r><s id=\"s\"" +
                  [] {
                      // 2000 empty attributes on the referenced structure, looked through once for
                      // each of the 300 references.
                      std::string attributes;
                      for (int i = 0; i < 2000; ++i)
                          attributes += " a" + std::to_string(i) + "=\"\"";
                      return attributes;
                  }() +
                  "><NomeTabela>T</NomeTabela></s>"),
         kExpands},
        {"request fields by reference",
         enviaTabelas(repeat("<t><NomeTabela href=\"#n\"/></t>", 200),
                      "<n id=\"n\">" + std::string(10000, 'a') + "</n>"),
         "SOAP request expands beyond 8 times its size"},
    };
    // Each case must end within two seconds, which holds only when the bound stops decoding early.
    for (const Case& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(outcomeOf(c.body), c.message) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.name;
    }
}

// An item of an array of scalars is read as its own text: a reference there
// is not followed. Structures, rows and arrays given by reference still are.
TEST(SoapDecoderBounds, ScalarItemsAreTheirOwnText) {
    // A 10000-byte text that 1000 references would copy into 10 MB if they were followed.
    const std::string big = "<t id=\"t\">" + std::string(10000, 'a') + "</t>";
    std::vector<SoapValue> args;
    // A string list whose items refer to that text; each reference item reads as its own empty
    // text, and the last item is plain text.
    decodeRequest("<?xml version=\"1.0\"?>" + kEnvelopeOpen +
                      "<SOAP-ENV:Body><NS1:FRetornaMetaDadosTabelas xmlns:NS1=\"urn:x\">"
                      "<VFListaTabelas>" +
                      repeat("<item href=\"#t\"/>", 1000) +
                      "<item>B</item></VFListaTabelas></NS1:FRetornaMetaDadosTabelas>" + big +
                      kClose,
                  args);
    // 1000 empty strings followed by "B".
    std::vector<std::string> expected(1000, "");
    expected.push_back("B");
    EXPECT_EQ(stringsFrom(args[0]), expected);

    // Cells of column entries, in both forms, the rows themselves by reference.
    TColMetaDadosCampos entries(1000, std::vector<std::string>{"", "x"});
    // In the rectangular form every row holds a referring cell, read as "", and the cell "x".
    EXPECT_EQ(metadata(oneTable(rectangular("[1000,2]", repeat("<i href=\"#t\"/><i>x</i>", 1000)),
                                big))[0]
                  ->ColecaoMetadadosCampos,
              entries);
    // Here each row is itself a reference and is followed, but the cell reference inside it is
    // not, giving the same entries as the rectangular form.
    EXPECT_EQ(metadata(oneTable("<ColecaoMetadadosCampos>" + repeat("<r href=\"#row\"/>", 1000) +
                                    "</ColecaoMetadadosCampos>",
                                "<x id=\"row\"><c href=\"#t\"/><c>x</c></x>" + big))[0]
                  ->ColecaoMetadadosCampos,
              entries);

    // An enumeration item's own text is empty, which names no value.
    EXPECT_EQ(failureOf([] {
                  // An enumeration item that is only a reference has empty text, and an empty text
                  // names no TFieldType.
                  std::vector<SoapValue> a;
                  decodeRequest("<?xml version=\"1.0\"?>" + kEnvelopeOpen +
                                    "<SOAP-ENV:Body><NS1:EnviaTabelas xmlns:NS1=\"urn:x\">"
                                    "<VfEstruturas><e><TiposCampoTabela><item href=\"#f\"/>"
                                    "</TiposCampoTabela></e></VfEstruturas></NS1:EnviaTabelas>"
                                    "<f id=\"f\">ftString</f>" +
                                    kClose,
                                a);
              }),
              "'' is not a valid TFieldType value");
}

// The densest forms a server writes decode well within the bound: empty
// texts, empty cells, structures referenced many times.
TEST(SoapDecoderBounds, WrittenFormsStayWithinTheBound) {
    // 300 tables of 30 empty rows of seven cells, the densest output of empty texts.
    TColMetaDadosTabelas tables;
    for (int t = 0; t < 300; ++t) {
        auto table = std::make_shared<TMetaDadosTabela>();
        table->ColecaoMetadadosCampos.assign(30, std::vector<std::string>(7));
        // Odd tables lose one cell of their last row, so their arrays are ragged and written in
        // the nested form.
        if (t % 2) // ragged rows go as arrays of arrays
            table->ColecaoMetadadosCampos.back().pop_back();
        tables.push_back(table);
    }
    // The first table appears twice, so 301 entries refer to 300 structures.
    tables.push_back(tables.front()); // one structure, two references
    const Operation& op = operation("FRetornaMetaDadosTabelas");
    const auto back = metadata(encodeResponse(op, toSoap(tables), ns));
    ASSERT_EQ(back.size(), tables.size());
    for (std::size_t t = 0; t < tables.size(); ++t)
        EXPECT_EQ(back[t]->ColecaoMetadadosCampos, tables[t]->ColecaoMetadadosCampos) << t;

    // 1000 references to one row of 1000 empty values; decoding must stay within the bound even
    // though each reference yields 1000 values.
    auto empty = std::make_shared<TTabela>();
    empty->ValorCampos.assign(1000, "");
    std::vector<SoapValue> args;
    decodeRequest(encodeRequest(operation("EnviaTabelas"),
                                {"", toSoap(TColecaoTabela(1000, empty)),
                                 toSoap(TColecaoEstruturaTabela{}), ""},
                                ns),
                  args);
    EXPECT_EQ(colecaoTabelaFrom(args[1]).size(), 1000u);
    // Other toolkits' most compact form: empty items of few letters.
    decodeRequest("<?xml version=\"1.0\"?>" + kEnvelopeOpen +
                      "<SOAP-ENV:Body><NS1:FRetornaMetaDadosTabelas xmlns:NS1=\"urn:x\">"
                      "<VFListaTabelas>" +
                      repeat("<i/>", 10000) + "</VFListaTabelas></NS1:FRetornaMetaDadosTabelas>" +
                      kClose,
                  args);
    // 10000 items of four bytes each still decode, each one an empty string.
    EXPECT_EQ(stringsFrom(args[0]).size(), 10000u);
}

namespace {

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__ for AddressSanitizer builds, while Clang reports it through
// __has_feature, checked in the branch below.
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Returns the numeric field of /proc/self/status, in kB; std::stol stops at the " kB" unit, and -1
// means the field is absent.
long statusKb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    return -1;
}

struct ChildDecode {
    std::string outcome;
    // -1 when the child did not report.
    long growthKb = -1; // peak resident memory over what the child started with
};

// Runs `decode` in a child process, so that its peak memory is its own and a
// decoder that runs away cannot take the test process with it: the child's
// address space is limited (sanitizers reserve their own) and it is stopped
// after a minute.
ChildDecode decodeInChild(const std::function<std::string()>& decode) {
    // The pipe carries the child's report; the parent reads it until end of file.
    int fds[2];
    if (pipe(fds) != 0)
        return {"pipe failed", -1};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // The default action of SIGALRM ends the child, which the parent sees as an abnormal exit.
        alarm(60);
        if (!kAddressSanitizer) {
            // The address space is limited to the current size plus 1 GiB, so a runaway allocation
            // fails inside the child.
            const rlim_t size = static_cast<rlim_t>(statusKb("VmSize")) * 1024;
            const rlimit limit{size + (rlim_t{1} << 30), size + (rlim_t{1} << 30)};
            setrlimit(RLIMIT_AS, &limit);
        }
        // Writing 5 to clear_refs resets VmHWM to the current resident size on Linux, so the peak
        // read later counts only the decode.
        std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts here
        const long before = statusKb("VmRSS");
        std::string outcome;
        try {
            outcome = decode();
        } catch (const std::exception& e) {
            outcome = std::string("exception: ") + e.what();
        }
        // The report is the growth in kB, a newline, then the outcome text.
        const std::string report = std::to_string(statusKb("VmHWM") - before) + "\n" + outcome;
        const ssize_t written = write(fds[1], report.data(), report.size());
        // _exit leaves without running the test framework's exit handlers copied from the parent;
        // a short write makes the exit status 1.
        _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    // The parent closes its write end so that read returns 0 once the child exits.
    close(fds[1]);
    std::string report;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A signal, a failed write or a nonzero status gives growthKb -1 and a message in place of the
    // outcome.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {"child ended abnormally, status " + std::to_string(status), -1};
    const auto newline = report.find('\n');
    // Splits at the first newline: the number before it, the outcome after it.
    return {report.substr(newline + 1), std::stol(report.substr(0, newline))};
}

} // namespace

// Documents of about 1 MB that decoded into gigabytes: the memory each takes
// stays a small multiple of its size.
TEST(SoapDecoderBounds, MemoryStaysProportionalToTheDocument) {
    // 512 KiB of text, the part the references below would multiply.
    const std::string half(512 * 1024, 'a');
    struct Case {
        const char* name;
        std::string body;
        std::string outcome;
    };
    // Each document is about 1 MB, yet fully followed the cases would build 36000 × 512 KiB ≈ 18
    // GB, 32000 × 64000 cells, and 16000 × 512 KiB ≈ 8.4 GB.
    const Case cases[] = {
        {"rows without columns or items", oneTable(rectangular("[100000000,0]", "<!-- -->")),
         kExpands},
        {"scalar items by reference",
         oneTable(rectangular("[36000,1]", repeat("<i href=\"#t\"/>", 36000)),
                  "<t id=\"t\">" + half + "</t>"),
         "(no failure)"},
        {"rows by reference",
         oneTable("<ColecaoMetadadosCampos>" + repeat("<r href=\"#row\"/>", 32000) +
                      "</ColecaoMetadadosCampos>",
                  "<x id=\"row\">" + repeat("<c>x</c>", 64000) + "</x>"),
         kExpands},
        {"structure fields by reference",
         response("<r><return>" + repeat("<t><NomeTabela href=\"#n\"/></t>", 16000) +
                  "</return></r><n id=\"n\">" + half + "</n>"),
         kExpands},
        {"request fields by reference",
         enviaTabelas(repeat("<t><NomeTabela href=\"#n\"/></t>", 16000),
                      "<n id=\"n\">" + half + "</n>"),
         "SOAP request expands beyond 8 times its size"},
    };
    for (const Case& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        // The decode runs in the child, so its peak memory is measured apart from the test
        // process.
        const ChildDecode run = decodeInChild([&] { return outcomeOf(c.body); });
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << c.name;
        EXPECT_EQ(run.outcome, c.outcome) << c.name;
        // Sanitizers keep freed memory aside: there only the outcome counts.
        if (!kAddressSanitizer) {
            // Growth must stay under 64 MiB, given here in kB.
            EXPECT_LT(run.growthKb, 64 * 1024) << c.name << " (" << c.body.size() << " bytes)";
        }
        // Records the measured growth in the test report for each case.
        RecordProperty(c.name, std::to_string(run.growthKb) + " KB");
    }
}
