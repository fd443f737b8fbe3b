/** A cell as the workbook writer takes it: a date becomes a date-time cell, null an empty one. */
export type Cell = string | number | Date | null;

/** One sheet, written as a header row (when there is one) followed by the rows. */
export interface SheetLayout {
  name: string;
  header: string[] | null;
  rows: Cell[][];
}

/** A workbook before it is written: its file name without extension and its sheets in order. */
export interface WorkbookLayout {
  stem: string;
  sheets: SheetLayout[];
}
