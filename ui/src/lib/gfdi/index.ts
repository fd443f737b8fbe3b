export * from './framing';
export * from './protobuf';
export * from './smartMessage';
export * from './readRequests';
