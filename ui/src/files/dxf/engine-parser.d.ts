// The drawing engine's parser, read by the tests as the engine's worker runs it.
declare module "dxf-viewer/src/parser/DxfParser.js" {
  export default class DxfParser {
    parseSync(text: string): unknown;
  }
}
