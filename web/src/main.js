// Entry point of the page script: runs once, top to bottom, when the page loads.
import { installExtLinks } from './dom.js';

installExtLinks();
