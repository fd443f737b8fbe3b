export * from './ArchiveScreen';
export * from './archiveActions';
export * from './sections';
